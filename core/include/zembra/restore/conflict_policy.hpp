#pragma once

namespace zembra {

// What a restore does with something that already exists where it writes: keep a copy of it, then replace it
// (the default); leave it as it is; or stop before writing anything.
enum class ConflictPolicy { Backup, Skip, Stop };

}  // namespace zembra
