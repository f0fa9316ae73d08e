// The window program cannot work without a GBK converter: every name, page and
// caption is GBK. Without one it refuses to start rather than list nothing.
#pragma once

namespace vorquel {

// Says that the converter is missing: one line on stderr and a message box with
// an OK button (answered through NextAnswers in tests). A QApplication must exist.
void ReportMissingGbkConverter();

}  // namespace vorquel
