// Whether a text is a C format string as xgettext judges one, for the
// catalog writer's c-format flag and for the printf check of a translation:
// gettext's own rule, so that msgfmt, editors and the checks here agree on
// which entries are format strings.
#pragma once

#include <string_view>

namespace qln {

// Whether xgettext would flag the text as c-format: every % starts a
// directive as gettext's checker reads one, the numbered and unnumbered
// ones are not mixed, the numbers leave no argument out and give none two
// types, and there is at least one directive ("%%" counts, but only right
// after its "%": "%5%" is none).
bool is_c_format(std::u16string_view text);

}  // namespace qln
