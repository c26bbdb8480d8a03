// The conformance checks of `metahost check`: what a host relies on an
// importer for, each check one line with pass or fail and why.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plugins/manifest.h"

namespace metahost {

struct CheckLine {
    std::string check;
    bool passed = false;
    std::string why;  // for a failure; for a pass, an optional remark
};

// Hears of each check's line as soon as it is known.
using CheckSink = std::function<void(const CheckLine&)>;

// The module's instance lifecycle through its factory and table: a foreign
// type, QueryInterface, counts, the last release, two instances. Runs them in
// a child process, so an importer that crashes fails the check it crashed in
// and the checks after it, and this process goes on. A check that takes
// longer than `timeout` seconds (0: no deadline) fails as hung: the child is
// ended, and the checks after it are not run.
void lifecycle_checks(const ImporterManifest& manifest, double timeout, const CheckSink& each);

// The manifest's own fields beyond what reading it proved.
CheckLine manifest_check(const ImporterManifest& manifest);

// The module's exported names, and whether it binds its own references.
std::vector<CheckLine> export_checks(const ImporterManifest& manifest);

}  // namespace metahost
