// `vxrelease check URL VERSION`: the release as its web server hands it out, which is what
// users get, not the folder it was uploaded from. Every file both product inis name is
// fetched with the updater's own download code and checked against its line, the inis against
// their keys, and the version reply against the versions the server serves. Given bundles,
// the updates are then replayed from the fetched copy as from a site folder.
#pragma once

struct CheckOptions;
struct CheckRequest;

// `request` holds the keys, the reference and the earlier releases. Returns the exit code.
int runServedCheck(const CheckOptions &options, CheckRequest &request);
