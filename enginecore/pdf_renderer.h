// Where the PDF renderer (wkhtmltopdf) is: the environment's choice, else
// the places beside the program.
#pragma once

#include <string>

namespace tovrin {

// The environment variable that names the PDF renderer.
inline constexpr char kWkhtmltopdfEnv[] = "VARNEL_WKHTMLTOPDF";

// The PDF renderer: $VARNEL_WKHTMLTOPDF when it names an existing path (as
// given), else the first existing of the program folder's tools/wkhtmltopdf,
// third_party/wkhtmltopdf/wkhtmltopdf, ../../../../distrib/third_party/
// wkhtmltopdf/wkhtmltopdf and ../../distrib/third_party/wkhtmltopdf/
// wkhtmltopdf, with dot segments resolved. Empty when none exists.
std::wstring FindWkhtmltopdf();

// Resolves "." and ".." segments of an absolute path by text alone, as the
// full-path step of the search does (and the writer's search, which makes
// its candidates the same way).
std::wstring NormalizePathText(const std::wstring& path);

}  // namespace tovrin
