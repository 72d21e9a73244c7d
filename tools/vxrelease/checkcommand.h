// `vxrelease check`: the release check of a version already on the site, against local
// bundles of earlier releases or against earlier releases rebuilt from the same site.
#pragma once

struct CheckOptions;

// Returns the exit code: 0 every part passed, 1 any failed (the report says which).
int runCheckCommand(const CheckOptions &options);
