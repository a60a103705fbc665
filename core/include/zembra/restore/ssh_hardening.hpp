#pragma once

#include "zembra/platform/no_clobber_files.hpp"
#include "zembra/restore/apply.hpp"
#include "zembra/restore/plan.hpp"

namespace zembra {

// Limits the SSH files the apply wrote (created or replaced) to their owner (0600), and the SSH folder too (0700) when
// the SSH item went to its real location. Links are never followed: a folder that is a link is left alone. Problems
// become warnings of the report; nothing else changes.
void harden_ssh_folder(const RestorePlan& plan, ApplyReport& report,
                       platform::NoClobberFiles& files = platform::system_files());

}  // namespace zembra
