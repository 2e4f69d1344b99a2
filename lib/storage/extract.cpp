#include "storage/extract.h"

#include <atomic>
#include <limits>
#include <string>

#include "storage/slpk_reader.h"
#include "utl/message_ids.h"
#include "utl/parallel.h"
#include "utl/safe_path.h"

namespace quarn::utl {

namespace {

constexpr size_t k_initial_buffer = size_t{8} << 20;

struct Extract_state {
  const Slpk_reader_sequential& reader;
  Abstract_i3s_writer& sink;
  Basic_tracker* tracker;
  Stop_source stop;
  std::atomic<uint64_t> written{0};
};

// Each thread keeps one buffer across entries (and calls), so an entry costs no allocation once
// the buffer has grown to the largest size seen.
std::string& thread_buffer() {
  thread_local std::string buffer;
  return buffer;
}

// A name that would leave the destination is refused whatever the sink; the sink takes a 32-bit
// size, so a larger entry cannot be handed over whole.
bool can_be_written(const Entry_info& info) {
  return info.size <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) && !info.stored_absolute &&
         is_safe_relative_path(info.name);
}

void copy_entry(Extract_state& s, uint64_t index) {
  std::string& data = thread_buffer();
  Entry_info info;
  // The header alone first: an entry refused anyway is never read, and a size past the sink's
  // limit never sizes the buffer.
  int code = s.reader.read_entry(index, nullptr, &info);
  if (code == k_read_ok && can_be_written(info)) code = s.reader.read_entry(index, &data, &info);
  if (code != k_read_ok) {
    log_error1(s.tracker, msg::IDS_I3S_IO_READ_FAILED, info.name);
    s.stop.request_stop();
    return;
  }
  if (!can_be_written(info) ||
      !s.sink.put(info.name, data.data(), static_cast<int32_t>(info.size), info.type, info.encoding)) {
    log_error1(s.tracker, msg::IDS_I3S_IO_WRITE_FAILED, info.stored_absolute ? "/" + info.name : info.name);
    s.stop.request_stop();
    return;
  }
  const uint64_t done = s.written.fetch_add(1) + 1;
  if (s.tracker) {
    // The tracker shows the zero-based step plus one: the last entry prints "count / count".
    s.tracker->report_progress(static_cast<int64_t>(done) - 1);
    if (s.tracker->is_canceled()) s.stop.request_stop();
  }
}

}  // namespace

bool extract_slpk(const Slpk_reader& package, Abstract_i3s_writer& sink, const std::shared_ptr<Basic_tracker>& tracker) {
  const std::shared_ptr<Slpk_reader_sequential> reader = package.sequential();
  const uint64_t count = reader->entry_count();
  thread_buffer().reserve(k_initial_buffer);
  if (tracker) tracker->set_progress_total(static_cast<int64_t>(count));
  Extract_state state{*reader, sink, tracker.get(), {}, {}};
  if (count == 1) {
    copy_entry(state, 0);
  } else if (count > 1) {
    parallel_for(count, 0, state.stop, [&state](uint64_t i) { copy_entry(state, i); });
  }
  return state.written.load() == count;
}

bool extract_slpk_from_file(const std::filesystem::path& package, Abstract_i3s_writer& sink,
                            const std::shared_ptr<Basic_tracker>& tracker) {
  const std::shared_ptr<Slpk_reader> reader = open_shared_slpk(package);
  return reader && extract_slpk(*reader, sink, tracker);
}

}  // namespace quarn::utl
