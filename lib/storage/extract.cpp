#include "storage/extract.h"

#include <atomic>
#include <limits>
#include <string>

#include "storage/slpk_reader.h"
#include "utl/message_ids.h"
#include "utl/parallel.h"
#include "utl/safe_path.h"
#include "utl/text.h"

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

const char* read_failure_text(int code) {
  switch (code) {
    case k_read_crc_mismatch: return "its data do not match their CRC-32";
    case k_read_not_stored: return "it is compressed; a package holds its entries stored";
    case k_read_mismatch: return "its local header does not match its central directory record";
    case k_read_overlap: return "its data run into the next entry";
    default: return "its local header or its data cannot be read";
  }
}

// Why an entry read whole cannot be handed to the sink; null when it can. A name that would
// leave the destination is refused whatever the sink; the sink takes a 32-bit size.
const char* refusal(const Entry_info& info) {
  const std::string_view name =
      info.folder ? std::string_view(info.name).substr(0, info.name.size() - 1) : std::string_view(info.name);
  if (info.stored_absolute || !is_safe_relative_path(name)) return "the name would leave the destination folder";
  if (info.size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return "it is larger than 2 GiB";
  return nullptr;
}

// The entry's name for a message: as stored (a leading '/' shown), control characters escaped.
std::string shown_name(const Entry_info& info) { return printable(info.stored_absolute ? "/" + info.name : info.name); }

bool fail_entry(Extract_state& s, int32_t id, const std::string& name, std::string_view why) {
  log_error1(s.tracker, id, why.empty() ? name : name + ": " + std::string(why));
  s.stop.request_stop();
  return false;
}

void copy_entry(Extract_state& s, uint64_t index) {
  std::string& data = thread_buffer();
  Entry_info info;
  // The header alone first: an entry refused anyway is never read, and a size past the sink's
  // limit never sizes the buffer.
  int code = s.reader.read_entry(index, nullptr, &info);
  const char* refused = code == k_read_ok ? refusal(info) : nullptr;
  if (code == k_read_ok && !refused && !info.folder) code = s.reader.read_entry(index, &data, &info);
  if (code != k_read_ok) {
    const std::string name = info.name.empty() ? printable(s.reader.directory_name(index)) : shown_name(info);
    fail_entry(s, msg::IDS_I3S_IO_READ_FAILED, name, read_failure_text(code));
    return;
  }
  if (refused) {
    fail_entry(s, msg::IDS_I3S_IO_WRITE_FAILED, shown_name(info), refused);
    return;
  }
  const void* bytes = info.folder ? nullptr : data.data();
  if (!s.sink.put(info.name, bytes, static_cast<int32_t>(info.size), info.type, info.encoding)) {
    fail_entry(s, msg::IDS_I3S_IO_WRITE_FAILED, shown_name(info), s.sink.failure_reason());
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
  std::string problem;
  const std::shared_ptr<Slpk_reader_sequential> reader = package.sequential(&problem);
  if (!reader) return log_error1(tracker, msg::IDS_I3S_IO_READ_FAILED, problem);
  if (package.hash_index() == Hash_index_use::refused) {
    log_message1(tracker, k_level_warning, msg::IDS_SLL_DEBUG_MSG,
                 "The hash index of the package does not agree with its central directory: its entries are "
                 "found through the directory");
  }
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
