// Whether the interactive program runs hosted on Windows. Every Windows-only path of the
// program asks this; it holds no state (it asks the platform each time).
#pragma once

bool isW32Host();
