/*
 * Opens a layer once with fixed context options to learn its type and version without converting
 * it. Each call builds a fresh context and a Probe_tracker, so one probe's messages never reach
 * another. The tracker stores every message in a Log_tracker and also copies each warning. When
 * the open fails, the stored message texts become the reasons; when it succeeds, only the warnings
 * are passed to the caller's tracker. report_probe_failure prints a fixed text followed by those
 * reasons.
 */
#include "app/probe.h"

#include <memory>
#include <mutex>

#include "reader/base_layer.h"
#include "reader/resource_loader_helper.h"
#include "utl/tracker.h"

namespace quarn::app {
namespace {

// Keeps what the probe posts, and each warning's id and arguments to pass on later: the
// probe's Errors say why a layer does not open, its warnings matter only when it does.
class Probe_tracker final : public utl::Basic_tracker {
 public:
  // Progress from a probe is dropped.
  void set_progress_total(int64_t) override {}
  void report_progress(int64_t) override {}
  int32_t set_status(int32_t status) override { return kept.set_status(status); }
  int32_t get_status() const override { return kept.get_status(); }
  void log(int32_t level, int32_t id, uint64_t count, const std::string* args) override {
    kept.log(level, id, count, args);
    // Only warnings are copied. The copy and pass_warnings_to lock the same mutex.
    if (level != utl::k_level_warning) return;
    std::lock_guard lock(mutex_);
    warnings_.push_back({id, std::vector<std::string>(args, args + count), ""});
  }
  void pass_warnings_to(utl::Basic_tracker& target) const {
    std::lock_guard lock(mutex_);
    for (const utl::Tracker_message& m : warnings_)
      target.log(utl::k_level_warning, m.id, m.arguments.size(), m.arguments.data());
  }
  utl::Log_tracker kept;

 private:
  mutable std::mutex mutex_;
  std::vector<utl::Tracker_message> warnings_;
};

}  // namespace

const i3s::Major_version_table& max_major_version_table() {
  static const i3s::Major_version_table table{2, 1, 2, 2, 1, 3, 0};
  return table;
}

i3s::Context_options probe_context_options() {
  i3s::Context_options options;
  options.drop_normals = false;
  options.geometry_write_formats = 2;
  options.geometry_read_formats = 2;
  options.texture_write_formats = 0;
  options.texture_read_formats = 4;
  options.pooled_gzip_buffers = 1;
  options.max_major_versions = max_major_version_table();
  return options;
}

bool probe_layer(const utl::Location& location, i3s::Layer_type* type, uint32_t* version,
                 std::vector<std::string>* reasons, utl::Basic_tracker* warnings) {
  std::shared_ptr<i3s::Context> context = i3s::make_context(probe_context_options());
  auto tracker = std::make_shared<Probe_tracker>();
  context->tracker = tracker;
  auto loader = std::make_shared<i3s::Resource_loader_helper>();
  // Failure covers both a failed open and an open that yields no layer. Reasons are appended to
  // what the vector already holds.
  if (!loader->open(location, context) || !loader->layer()) {
    if (reasons)
      for (const utl::Tracker_message& m : tracker->kept.messages()) reasons->push_back(m.text);
    return false;
  }
  // Warnings are passed on only when the layer opens. Each output pointer may be null, and a null
  // one is skipped.
  if (warnings) tracker->pass_warnings_to(*warnings);
  if (type) *type = loader->layer()->get_layer_type();
  if (version) *version = loader->layer()->get_version();
  return true;
}

void report_probe_failure(const Run_console& console, const std::vector<std::string>& reasons) {
  console.err << k_probe_failed_text << "\n";
  for (const std::string& reason : reasons) console.err << reason << "\n";
}

}  // namespace quarn::app
