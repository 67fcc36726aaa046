#pragma once
// The kit's own font configuration. The system's default one reads some
// fifty rule files and the caches of every font folder before the first
// text can be measured, the longest step of a start; the kit draws with one
// font, WenQuanYi Micro Hei, and needs only the font folders and the few
// rules that decide how that font is drawn: antialiased, slight hinting
// asked for, the font's own hinting off, the default LCD filter, no bitmap
// fonts. Its text looks as under the system's configuration; only the order
// of the fonts tried for a character the kit's font lacks can differ.

namespace ui {

// Makes the kit's configuration the process's current one, unless the kit's
// font is not found through it (then the system's configuration serves, with
// a log line). Called before the first font map is made, which would load
// the system's one; any thread, the first call only.
void UseKitFontConfig();

}  // namespace ui
