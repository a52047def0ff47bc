// The help viewer: the help button (and the help key) of each wizard step opens the step's page
// in a window of its own; links inside a page open other pages. A page is a text file of the
// boot image in a small line mark-up, one file per page and language: a line "@tag" opens a tag
// and the lines after it are its parameters:
//   @txt    alignment, style, a text file of the boot image: a label of its paragraphs (lines
//           up to an empty line or a list item's "- " are one paragraph, wrapped anew)
//   @str    alignment, style, then text lines up to the next "@" line: a label of those lines
//   @title  alignment, the title text: a label in the large bold font
//   @img    alignment, a GIF of the boot image: the picture
//   @lnk    the link text, the page it opens (a name ending in ".hlp")
// Alignments: "right", "center", "grouped" (txt and str only), anything else left. Style:
// "bold" the bold font, anything else the normal one. A missing parameter line ends the tag
// without a component; other lines outside a tag are ignored. Pages taller than the window
// scroll.
//
// Threads: the event thread.
#pragma once
#include "lib/gui/core/frame.h"

class HelpViewer {
 public:
  // Opens the page name ("tarvik.topics.hlp") in the user-interface language: the file
  // "tarvik.topics.LANG.hlp". Nothing happens when that file does not exist; the page shown
  // already is only brought to the front.
  static void show(const Ref<String>& name);

  // The help window (null before the first page) and the file name of the page it shows.
  static Ref<Frame> window();
  static Ref<String> shownPage();
};
