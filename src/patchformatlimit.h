// The newest patch format this updater reads. Step one of an update is applied by the updater
// already installed, so a release must deliver the updater's own files in a format every
// installed updater reads; a build can make an updater that reads format 1 only, as those
// released before format 2 do, to prove that a release gets this right. The definition is
// generated per program (cmake/PatchFormat.cmake).
#pragma once

#include "vxpatch/base/patchformat.h"

vxpatch::PatchFormat NewestPatchFormat();
