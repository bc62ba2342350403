#pragma once
// Finding, ending and starting programs, for the update program.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Ids of the running processes that belong to the current user and whose executable is the
// file `executable_path` (an absolute, symlink-free path), in ascending order. The calling
// process is never listed. Processes that end or deny access while being looked at are passed over.
std::vector<int64_t> own_processes_of_executable(const std::string& executable_path);

// Ends the process at once (it cannot refuse). False with `error` set when that failed.
bool kill_process(int64_t pid, std::string* error);

// Starts `program` in `working_dir` with `arguments`, detached from the caller: in a session
// of its own, without a terminal, standard streams on the null device, never the caller's child
// once it runs. False with `error` set when it could not be started (exec failed included).
bool start_detached(const std::string& program, const std::string& working_dir, std::string* error,
                    const std::vector<std::string>& arguments = {});

}  // namespace platform
