// The working folder of the `tavolen` commands: every command that takes --workdir enters it the
// same way before doing anything, so relative names (tavolen.cfg, ../dados) mean the same for all.
// Each command reports the failure in its own words; the commands live beside this file.
#pragma once

#include <string>

namespace host {

// Makes `folder` the process's current folder; an empty one keeps the current folder. Returns
// false, with "cannot enter the working folder <folder>: <reason>" in *error, when it cannot.
bool enterWorkdir(const std::string& folder, std::string* error);

}  // namespace host
