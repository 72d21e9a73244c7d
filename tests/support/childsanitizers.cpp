/*
 * Hands a child process the sanitizer suppression lists that this test program itself defines.
 * Each list is written to a file in the given folder, and LSAN_OPTIONS and TSAN_OPTIONS in the
 * child's environment are set to name those files.
 */
#include "childsanitizers.h"

#include <QFile>

// Defined in every test program (sanitizersettings.cpp).
extern "C" const char *__lsan_default_suppressions();
extern "C" const char *__tsan_default_suppressions();

namespace vxtest {

namespace {

QString writeList(const QString &path, const char *list)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(list);
    // The path is returned whether or not the file could be written, so the option names it either
    // way.
    return path;
}

} // namespace

void passSanitizerSettings(QProcessEnvironment &env, const QString &dir)
{
    env.insert(QStringLiteral("LSAN_OPTIONS"),
               QStringLiteral("suppressions=") + writeList(dir + QStringLiteral("/lsan.supp"), __lsan_default_suppressions()));
    env.insert(QStringLiteral("TSAN_OPTIONS"),
               QStringLiteral("ignore_noninstrumented_modules=1 suppressions=")
                   + writeList(dir + QStringLiteral("/tsan.supp"), __tsan_default_suppressions()));
}

} // namespace vxtest
