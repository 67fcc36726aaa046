#pragma once
// The kit's image string of a file path. The kit reads any string holding
// =' or =" as key='value' pairs, so a path never goes into an image string
// bare: it is always the value of the "file" key, in the quote mark that it
// does not hold. Threads: any (no state).

#include <string>

namespace ui {
class Control;
}

// "file='path'" (or file="path" when the path holds an apostrophe). Empty,
// with a log line, for a path that holds both marks: no image string can
// name it.
std::u16string imageFileString(const std::u16string& path);

// Sets the control's background image to the file; false, with the control
// unchanged, when no image string can name the path.
bool setImageFile(ui::Control* control, const std::u16string& path);
