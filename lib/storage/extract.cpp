#include "storage/extract.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <string>
#include <thread>

#include "storage/slpk_reader.h"
#include "utl/message_ids.h"
#include "utl/parallel.h"
#include "utl/safe_path.h"
#include "utl/text.h"

namespace quarn::utl {

namespace {

// The most of one entry a thread holds: larger entries are copied a piece at a time, so memory
// stays bounded whatever the entry size; small ones come in one read with their header.
constexpr uint64_t k_piece_size = uint64_t{4} << 20;
// At most this many consecutive entries a thread takes at once: they share folders (which the
// writer remembers per thread) and the threads rarely meet on the shared counter. Fewer when
// the package has few entries, so that a package of a few large ones still spreads over all.
constexpr uint64_t k_max_block = 64;

struct Extract_state {
  const Slpk_reader_sequential& reader;
  Abstract_i3s_writer& sink;
  Basic_tracker* tracker;
  const bool in_pieces;
  Stop_source stop;
  std::atomic<uint64_t> written{0};
};

// Each thread keeps its read buffer across entries (and calls): an entry costs no allocation
// once it has grown to the largest piece.
Entry_read& thread_read() {
  thread_local Entry_read read;
  return read;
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

// Why an entry cannot be handed to the sink; null when it can. A name that would leave the
// destination is refused whatever the sink; a sink that takes entries whole takes a 32-bit size.
const char* refusal(const Entry_info& info, bool in_pieces) {
  const std::string_view name =
      info.folder ? std::string_view(info.name).substr(0, info.name.size() - 1) : std::string_view(info.name);
  if (info.stored_absolute || !is_safe_relative_path(name)) return "the name would leave the destination folder";
  if (!in_pieces && info.size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
    return "it is larger than 2 GiB";
  return nullptr;
}

// The entry's name for a message: as stored (a leading '/' shown), control characters escaped.
std::string shown_name(const Entry_info& info) { return printable(info.stored_absolute ? "/" + info.name : info.name); }

bool fail_entry(Extract_state& s, int32_t id, const std::string& name, std::string_view why) {
  log_error1(s.tracker, id, why.empty() ? name : name + ": " + std::string(why));
  s.stop.request_stop();
  return false;
}

bool fail_read(Extract_state& s, uint64_t index, const Entry_info& info, int code) {
  const std::string name = info.name.empty() ? printable(s.reader.directory_name(index)) : shown_name(info);
  return fail_entry(s, msg::IDS_I3S_IO_READ_FAILED, name, read_failure_text(code));
}

// Writes the entry begun in `read` into one file of the sink, a piece at a time.
bool write_in_pieces(Extract_state& s, uint64_t index, const Entry_info& info, Entry_read& read) {
  const std::unique_ptr<Output_file> file = s.sink.begin_file(info.name);
  if (!file) return fail_entry(s, msg::IDS_I3S_IO_WRITE_FAILED, shown_name(info), s.sink.failure_reason());
  for (;;) {
    if (!read.piece.empty() && !file->write(read.piece.data(), read.piece.size()))
      return fail_entry(s, msg::IDS_I3S_IO_WRITE_FAILED, shown_name(info), s.sink.failure_reason());
    if (read.left == 0) break;
    if (const int code = s.reader.next_piece(read, k_piece_size); code != k_read_ok)
      return fail_read(s, index, info, code);
  }
  return file->finish() || fail_entry(s, msg::IDS_I3S_IO_WRITE_FAILED, shown_name(info), s.sink.failure_reason());
}

// Hands the entry begun in `read` to the sink whole (a sink that cannot write in pieces).
bool write_whole(Extract_state& s, uint64_t index, const Entry_info& info, Entry_read& read) {
  std::string gathered;
  std::string_view data = read.piece;
  if (read.left > 0) {
    gathered.assign(read.piece);
    while (read.left > 0) {
      if (const int code = s.reader.next_piece(read, k_piece_size); code != k_read_ok)
        return fail_read(s, index, info, code);
      gathered.append(read.piece);
    }
    data = gathered;
  }
  if (s.sink.put(info.name, info.folder ? nullptr : data.data(), static_cast<int32_t>(data.size()), info.type,
                 info.encoding))
    return true;
  return fail_entry(s, msg::IDS_I3S_IO_WRITE_FAILED, shown_name(info), s.sink.failure_reason());
}

void copy_entry(Extract_state& s, uint64_t index) {
  Entry_read& read = thread_read();
  Entry_info info;
  // One read for the header and, for all but large entries, the data.
  if (const int code = s.reader.begin_entry(index, info, read, k_piece_size); code != k_read_ok) {
    fail_read(s, index, info, code);
    return;
  }
  if (const char* refused = refusal(info, s.in_pieces)) {
    fail_entry(s, msg::IDS_I3S_IO_WRITE_FAILED, shown_name(info), refused);
    return;
  }
  const bool written = s.in_pieces && !info.folder ? write_in_pieces(s, index, info, read)
                                                   : write_whole(s, index, info, read);
  if (!written) return;
  const uint64_t done = s.written.fetch_add(1) + 1;
  if (s.tracker) {
    // The tracker shows the zero-based step plus one: the last entry prints "count / count".
    s.tracker->report_progress(static_cast<int64_t>(done) - 1);
    if (s.tracker->is_canceled()) s.stop.request_stop();
  }
}

}  // namespace

bool extract_slpk(const Slpk_reader& package, Abstract_i3s_writer& sink, const std::shared_ptr<Basic_tracker>& tracker,
                  unsigned threads) {
  std::string problem;
  const std::shared_ptr<Slpk_reader_sequential> reader = package.sequential(&problem);
  if (!reader) return log_error1(tracker, msg::IDS_I3S_IO_READ_FAILED, problem);
  if (package.hash_index() == Hash_index_use::refused) {
    log_message1(tracker, k_level_warning, msg::IDS_SLL_DEBUG_MSG,
                 "The hash index of the package does not agree with its central directory: its entries are "
                 "found through the directory");
  }
  const uint64_t count = reader->entry_count();
  if (tracker) tracker->set_progress_total(static_cast<int64_t>(count));
  Extract_state state{*reader, sink, tracker.get(), sink.writes_in_pieces(), {}, {}};
  const uint64_t workers = threads != 0 ? threads : std::max(1u, std::thread::hardware_concurrency());
  const uint64_t block = std::clamp<uint64_t>(count / (workers * 8), 1, k_max_block);
  parallel_for((count + block - 1) / block, threads, state.stop, [&state, count, block](uint64_t b) {
    const uint64_t end = std::min(count, (b + 1) * block);
    for (uint64_t i = b * block; i < end && !state.stop.stop_requested(); ++i) copy_entry(state, i);
  });
  return state.written.load() == count;
}

bool extract_slpk_from_file(const std::filesystem::path& package, Abstract_i3s_writer& sink,
                            const std::shared_ptr<Basic_tracker>& tracker, unsigned threads) {
  const std::shared_ptr<Slpk_reader> reader = open_shared_slpk(package);
  return reader && extract_slpk(*reader, sink, tracker, threads);
}

}  // namespace quarn::utl
