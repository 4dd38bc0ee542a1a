// The crude HTML-to-text step of the engine's plain-text output: tags
// dropped, four line-break tags kept as newlines.
#pragma once

#include <string>

namespace tovrin {

// Removes tags byte by byte; "<br>", "<BR>", "<p>" and "<P>" give a newline.
// Nothing else is recognised: entities stay, "<br/>" vanishes, a '>' outside a
// tag is dropped. UTF-8 passes through unchanged.
std::string HtmlToPlainText(const std::string& html);

}  // namespace tovrin
