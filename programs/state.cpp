/*
 * Holds the single Run, its locked record of outputs made, and the steps that keep the noted input
 * name pointing at live text.
 */
#include "state.h"

#include "signals.h"

namespace vossel::driver {

Run& the_run() {
  static Run run;
  return run;
}

void Run::remember_output(const platform::FileStatus& made, const std::string& from) {
  const std::lock_guard<std::mutex> lock(made_mutex_);
  // An identity already recorded keeps its first input name.
  made_outputs_.emplace(std::pair{made.device, made.inode}, from);
}

std::optional<std::string> Run::made_from(const platform::FileStatus& there) const {
  const std::lock_guard<std::mutex> lock(made_mutex_);
  const auto made = made_outputs_.find({there.device, there.inode});
  if (made == made_outputs_.end()) return std::nullopt;
  return made->second;
}

FileJob::~FileJob() { outcome::forget_input(in_name.c_str()); }

void FileJob::set_in_name(std::string name) {
  // Withdrawn first, because the assignment may free or overwrite the text a handler could read.
  outcome::forget_input(in_name.c_str());
  in_name = std::move(name);
  outcome::note_input(in_name.c_str(), settings().do_decomp);
}

}  // namespace vossel::driver
