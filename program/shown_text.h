// Text as a one-line message shows it. A file name or a word of the command
// line may hold bytes that are not UTF-8, or control characters that would
// end the line or move a terminal's cursor; a message is always whole,
// valid UTF-8 on one line, with each such byte written as an escape.
#pragma once

#include <string>
#include <string_view>

namespace qln {

// `text` with every byte of a sequence that is not UTF-8, and of a control
// character (U+0000-U+001F, U+007F-U+009F), written as "\xFF". Text that
// is shown already stays as it is.
std::string shown_text(std::string_view text);

}  // namespace qln
