// Writes the product inis of a release from its plan: file lines (delivered digest and size,
// then final digest, size and name), patch lines (patch digest and size, base digest and
// size, final name), the "delete" section and the install commands. The file is written by
// Qt's own INI writer, the reader the updater parses it with, so keys with "/" or unusual
// characters come back exactly as they were written.
#pragma once

#include "releaseplan.h"

#include <QString>

enum class ProductIni {
    Client,  // every file, deletions and commands
    Updater, // the updater product's files only
};

bool writeProductIni(const QString &path, const ReleasePlan &plan, ProductIni which,
                     QString &reason);
