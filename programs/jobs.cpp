#include "jobs.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "files.h"
#include "signals.h"

namespace vossel::driver {

namespace {

// The most files in flight, whatever --jobs asks for.
constexpr unsigned kMaxJobs = 32;
static_assert(kMaxJobs <= outcome::kPartialSlots);

// One file of the run, from its planning until its messages are written.
struct Entry {
  std::size_t index = 0;  // in the run's order
  Workspace* space = nullptr;
  unsigned slot = 0;
  std::unique_ptr<FileJob> job;
  // Its input and output while it converts, for the planning of the files
  // after it.
  bool converting = false;
  platform::FileStatus input{}, output{};
  bool input_known = false, output_known = false;
  // Set by the thread that completes it (under the scheduler's mutex).
  bool finished = false;
  bool rolled_back = false;
  outcome::RunEnd end;
  // A file before it has ended the run.
  std::atomic<bool> cancel{false};
};

class Scheduler {
 public:
  Scheduler(Run& run, unsigned jobs) : run_(run), jobs_(jobs) {}
  ~Scheduler() { stop_threads(); }
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // False when not even two worker threads could be had.
  bool start();
  outcome::RunEnd run_all();

 private:
  Workspace* take_space();
  bool plan_next(const WalkItem& item);
  void plan(Entry& e, const WalkItem& item, outcome::RunEnd& end, Planned& planned);
  bool in_flight(const platform::FileStatus& file);
  bool run_over() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return fatal_at_ != SIZE_MAX;
  }
  void complete(Entry* e);
  bool turn(const Entry& e);
  void finished(Entry& e, const outcome::RunEnd& end, bool rolled_back);
  void settle(std::size_t index);
  void write_out();
  void drain();
  void serve();
  void stop_threads();

  Run& run_;
  const unsigned jobs_;
  std::vector<std::unique_ptr<Workspace>> spaces_;
  std::vector<std::thread> threads_;

  std::mutex mutex_;
  // Each kind of waiter has its own, so that a change wakes only those it
  // concerns: the run's thread (a file finished), the workers (a file
  // queued), the files waiting for their turn (a file settled).
  std::condition_variable changed_;
  std::condition_variable queued_;
  std::condition_variable settled_cv_;
  unsigned waiting_turns_ = 0;
  std::deque<std::unique_ptr<Entry>> entries_;  // not yet written out, in order
  std::vector<Workspace*> free_;
  std::deque<Entry*> work_;  // planned, for the worker threads
  bool stopping_ = false;
  // Which files can no longer end the run: all before settled_upto_, and
  // the later ones marked in settled_; the first file that ended it.
  std::vector<bool> settled_;
  std::size_t settled_upto_ = 0;
  std::size_t fatal_at_ = SIZE_MAX;
  std::size_t next_index_ = 0;

  outcome::RunEnd end_;  // the run's end, once that file's messages are out
};

bool Scheduler::start() {
  {
    // The workers never take the signals that end the run: those reach
    // the run's thread, which holds them off while it makes an output and
    // records it.
    platform::InterruptGuard held_off;
    for (unsigned i = 0; i < jobs_; ++i) {
      try {
        threads_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        break;
      } catch (const std::bad_alloc&) {
        break;
      }
    }
  }
  if (threads_.size() < 2) return false;
  // Room for every workspace, so that a worker never allocates to give one
  // back.
  free_.reserve(threads_.size());
  for (std::size_t i = 0; i < threads_.size(); ++i) {
    spaces_.push_back(std::make_unique<Workspace>());
    free_.push_back(spaces_.back().get());
  }
  return true;
}

void Scheduler::stop_threads() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

void Scheduler::serve() {
  for (;;) {
    Entry* e = nullptr;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      queued_.wait(lock, [this] { return stopping_ || !work_.empty(); });
      if (work_.empty()) return;
      e = work_.front();
      work_.pop_front();
    }
    complete(e);
  }
}

Workspace* Scheduler::take_space() {
  for (;;) {
    write_out();
    std::unique_lock<std::mutex> lock(mutex_);
    if (!free_.empty()) {
      Workspace* space = free_.back();
      free_.pop_back();
      return space;
    }
    changed_.wait(lock);
  }
}

bool Scheduler::in_flight(const platform::FileStatus& file) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const std::unique_ptr<Entry>& e) {
    return e->converting && !e->finished &&
           ((e->input_known && e->input.same_file_as(file)) || (e->output_known && e->output.same_file_as(file)));
  });
}

void Scheduler::plan(Entry& e, const WalkItem& item, outcome::RunEnd& end, Planned& planned) {
  FileJob& f = *e.job;
  PlanHooks hooks;
  hooks.in_flight = [this](const platform::FileStatus& file) { return in_flight(file); };
  hooks.run_may_end_before = [this] {
    const std::lock_guard<std::mutex> lock(mutex_);
    return fatal_at_ != SIZE_MAX ||
           std::any_of(entries_.begin(), entries_.end(),
                       [](const std::unique_ptr<Entry>& other) { return !other->finished; });
  };
  hooks.before_question = [this, &f] {
    drain();
    if (run_over()) return false;
    f.messages.release();
    return true;
  };
  for (;;) {
    try {
      planned = plan_file(f, item, hooks, end);
      if (planned == Planned::convert) f.messages.keep_room(outcome::no_memory_report_size(f));
    } catch (const std::bad_alloc&) {
      end = file_without_memory(f);
      planned = Planned::done;
    }
    if (planned != Planned::retry) return;
    // What the files in flight come to decides this one's way, unless one
    // of them ends the run.
    drain();
    if (run_over()) {
      planned = Planned::done;
      return;
    }
  }
}

outcome::RunEnd Scheduler::run_all() {
  run_.decompress_threads = 1;
  try {
    NameWalker walk(run_.file_list, run_.settings);
    while (const std::optional<WalkItem> item = walk.next()) {
      if (run_over()) break;  // no file after one that ended the run is started
      outcome::keep_memory_reserve();
      if (!plan_next(*item)) return outcome::out_of_memory(run_);
      write_out();
    }
  } catch (const std::bad_alloc&) {
    // Memory for the run's own records: the run ends once the files in
    // flight are done.
    drain();
    return outcome::out_of_memory(run_);
  }
  drain();
  return end_;
}

bool Scheduler::plan_next(const WalkItem& item) {
  Workspace* space = take_space();
  auto owned = std::make_unique<Entry>();
  Entry& e = *owned;
  e.space = space;
  e.slot = static_cast<unsigned>(std::find_if(spaces_.begin(), spaces_.end(),
                                              [space](const auto& s) { return s.get() == space; }) -
                                 spaces_.begin());
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    e.index = next_index_++;
    settled_.push_back(false);
  }
  outcome::RunEnd end;
  Planned planned = Planned::done;
  try {
    e.job = std::make_unique<FileJob>(run_, *space, true, e.slot);
    plan(e, item, end, planned);
  } catch (const std::bad_alloc&) {
    // Not even the file's own record could be had.
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      free_.push_back(space);
    }
    drain();
    return false;
  }
  FileJob& f = *e.job;
  if (planned == Planned::convert) {
    e.converting = true;
    e.input_known = f.input_file.status_error == 0;
    e.input = f.input_file.status;
    e.output_known = f.output_status_known;
    e.output = f.output_status;
  } else {
    close_input(f);
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    // A file before it may have ended the run while it was planned.
    if (fatal_at_ < e.index) e.cancel = true;
    entries_.push_back(std::move(owned));
    if (planned == Planned::convert) work_.push_back(&e);
  }
  if (planned == Planned::convert) {
    queued_.notify_one();
  } else {
    finished(e, end, false);
  }
  return true;
}

void Scheduler::complete(Entry* e) {
  FileJob& f = *e->job;
  outcome::RunEnd end;
  bool rolled_back = false;
  try {
    end = complete_file(f, [this, e] { return turn(*e); }, &e->cancel, &rolled_back);
  } catch (const std::bad_alloc&) {
    end = file_without_memory(f);
  }
  close_input(f);
  finished(*e, end, rolled_back);
}

bool Scheduler::turn(const Entry& e) {
  std::unique_lock<std::mutex> lock(mutex_);
  settle(e.index);
  ++waiting_turns_;
  settled_cv_.wait(lock, [&] { return settled_upto_ >= e.index || fatal_at_ < e.index; });
  --waiting_turns_;
  return fatal_at_ >= e.index;
}

void Scheduler::settle(std::size_t index) {
  settled_[index] = true;
  while (settled_upto_ < settled_.size() && settled_[settled_upto_]) ++settled_upto_;
  if (waiting_turns_ != 0) settled_cv_.notify_all();
}

void Scheduler::finished(Entry& e, const outcome::RunEnd& end, bool rolled_back) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    e.finished = true;
    e.end = end;
    e.rolled_back = rolled_back;
    if (end && !rolled_back) {
      fatal_at_ = std::min(fatal_at_, e.index);
      for (const std::unique_ptr<Entry>& later : entries_)
        if (later->index > e.index) later->cancel = true;
      settled_cv_.notify_all();
    } else {
      settle(e.index);
    }
    free_.push_back(e.space);
  }
  changed_.notify_one();  // only the run's thread waits on it
}

void Scheduler::write_out() {
  for (;;) {
    std::unique_ptr<Entry> e;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (entries_.empty() || !entries_.front()->finished) return;
      e = std::move(entries_.front());
      entries_.pop_front();
    }
    FileJob& f = *e->job;
    if (end_ || e->rolled_back) {
      f.messages.discard();
      continue;
    }
    f.messages.release();
    run_.exit_status = f.exit_status;
    run_.input_refused = run_.input_refused || f.input_refused;
    if (e->end) end_ = e->end;
  }
}

void Scheduler::drain() {
  for (;;) {
    write_out();
    std::unique_lock<std::mutex> lock(mutex_);
    if (entries_.empty()) return;
    if (!entries_.front()->finished) changed_.wait(lock);
  }
}

}  // namespace

unsigned jobs_for(const Run& run) {
  const Settings& s = run.settings;
  if (s.to_stdout || s.action == Settings::Action::list) return 1;
  if (run.file_list.size() < 2 && !s.recursive) return 1;
  // A progress line is drawn for a file converted alone: one at a time,
  // unless --jobs asks for more.
  if (s.progress && !s.jobs) return 1;
  unsigned jobs = s.jobs.value_or(0);
  if (jobs == 0) jobs = std::max(1u, std::thread::hardware_concurrency());
  jobs = std::min(jobs, kMaxJobs);
  // No more than there are names, unless folders bring more.
  if (!s.recursive && run.file_list.size() < jobs) jobs = static_cast<unsigned>(run.file_list.size());
  return jobs;
}

bool convert_at_once(Run& run, unsigned jobs, outcome::RunEnd& end) {
  Scheduler scheduler(run, jobs);
  if (!scheduler.start()) return false;
  end = scheduler.run_all();
  return true;
}

}  // namespace vossel::driver
