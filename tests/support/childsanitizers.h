// Programs that tests start (the update program, the opener) are built with the same
// sanitizer as the tests but carry none of the tests' suppressions of Qt's own leaks and
// races; this hands them the same list through their environment.
#pragma once

#include <QProcessEnvironment>
#include <QString>

namespace vxtest {

// Writes the suppression files into `dir` and names them in `env`.
void passSanitizerSettings(QProcessEnvironment &env, const QString &dir);

} // namespace vxtest
