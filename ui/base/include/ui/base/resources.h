// The program's pictures, animations, fonts and language table: files of the boot image, loaded
// once at start-up by loadResources into globals that every screen shares, and the loaders for
// them.
//
// Threads: loadResources runs on the main thread under the application lock, before any window
// uses the globals; afterwards they are only read (from any thread).
#pragma once
#include "disk/containers.h"
#include "svc/display/font.h"
#include "svc/display/image.h"
#include "ui/base/texttable.h"

// The language setting (TARVIK_LANGUAGE): "de", "en", "it", "pt" or "pl"; "de" when unset.
// Another value is answered as it is (its texts then fall back to English).
Ref<String> uiLanguage();

// A GIF picture of the boot image (its first frame); null when it is missing or damaged.
Ref<Image> loadImage(const Ref<String>& name);
// Every frame of a GIF animation of the boot image, in file order; an empty vector when the file
// is missing or damaged (a one-frame file gives one image).
Ref<TVector<Ref<Image>>> loadAnimation(const Ref<String>& name);
// The lines of a text file of the boot image, without their line ends (a carriage return, a
// line feed, or both); an empty list when the file is missing.
Ref<TVector<Ref<String>>> readTextFile(const Ref<String>& name);

// Loads every resource in its order (the logo, the three fonts, the pictures, the animations,
// the language table for uiLanguage() at that moment); what does not load stays null. Always
// true. May be called again (a test switching the language): the globals are replaced.
bool loadResources();

// The loaded resources by file name ("harddisk32.gif", "run.gif", "tvk_b7.fnt"); null for a name
// that is not a resource of the program or did not load.
Ref<Image> resourceImage(const char* name);
Ref<TVector<Ref<Image>>> resourceAnimation(const char* name);
Ref<Font> resourceFont(const char* name);
// The three fonts: "tvk_n7.fnt" (values and plain texts), "tvk_b7.fnt" (captions, bold lines),
// "tvk_b13.fnt" (titles, large figures).
Ref<Font> fontNormal();
Ref<Font> fontBold();
Ref<Font> fontLarge();
// The file name of the header strip's logo.
inline constexpr const char* kLogoImage = "tarvik.logo.gif";

// The language table (an empty one before loadResources; never null), and text id of it.
Ref<TextTable> textTable();
Ref<String> uiText(u32 id);
