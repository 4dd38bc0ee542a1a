// Reading a number typed into a dialog's edit field. A field that does not
// hold a number in its range is refused with a message that names the range,
// and the dialog stores nothing.
#pragma once

#include <optional>
#include <string>

namespace window {

struct FieldError {
  int control = 0;       // the edit to put the focus back on
  std::wstring message;  // shown in a message box
};

// A whole number from `min` to `max` (surrounding blanks allowed). On failure
// `value` is left as it was.
std::optional<FieldError> ReadIntField(int control, const std::wstring& text, long min, long max, long& value);

// A number from `min` to `max`, decimals allowed.
std::optional<FieldError> ReadDoubleField(int control, const std::wstring& text, double min, double max,
                                          double& value);

// How a number field shows a double: the shortest text that reads back as it.
std::wstring FormatDoubleField(double value);

}  // namespace window
