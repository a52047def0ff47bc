// A screen built as the interactive program builds its main window (a header strip, a panel
// of rows with pictures and step labels, a wizard page with its header, a content area of
// panels and a list, and a bar of buttons) with a question on top. The gallery pictures it,
// and the SDL test shows it in a real window to compare with the headless picture.
#pragma once

// Builds and shows the screen; call under the application lock.
void buildShowcase();
