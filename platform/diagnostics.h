// Platform pieces have no log of their own: what they must tell (a damaged
// settings store set aside, for example) goes to one sink that the application
// installs at start-up and that forwards to the diagnostic log.
#pragma once

#include <string>

namespace platform {

// key: a short dotted event name; message: the detail.
using DiagnosticSink = void (*)(const std::string& key, const std::string& message);

// Installs the sink (nullptr removes it). Safe from any thread.
void SetDiagnosticSink(DiagnosticSink sink);

// Hands one line to the sink. Before a sink is installed the first lines are
// kept and handed over when it is.
void ReportDiagnostic(const std::string& key, const std::string& message);

}  // namespace platform
