#pragma once
// The font system loaded ahead of the first text. Reading the font
// configuration, finding the default font and opening its file take longer
// than anything else a window does before its first picture; a thread does it
// while the starting thread goes on, and hands its font map to the starting
// thread at that thread's first text.
//
// The font map of the text calls (render_context.h) is each thread's own;
// the loading thread's one serves the starting thread only, and from the
// hand-over on the loading thread no longer touches it.

namespace ui {

// Starts the loading, remembering the calling thread as the one it serves.
// Does nothing while a loading is under way or not handed over.
void StartFontLoading();

// Called before every text measure or draw. On the thread that started a
// loading, the first call waits for it to end and makes its font map that
// thread's own; any other call returns at once.
void UseLoadedFonts();

// Waits for a loading that was not handed over, and drops it.
void DropFontLoading();

}  // namespace ui
