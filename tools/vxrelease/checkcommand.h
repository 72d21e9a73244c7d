// `vxrelease check`: the release check of a version already on the site, against local
// bundles of earlier releases or against earlier releases rebuilt from the same site; of a
// site folder, or of a site as its web server serves it.
#pragma once

struct CheckOptions;

// Returns the exit code: 0 every part passed, 1 any failed (the report says which).
int runCheckCommand(const CheckOptions &options);
