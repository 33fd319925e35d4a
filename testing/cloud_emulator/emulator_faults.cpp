// The cloud emulator's scripted faults and the waits they cause.
#include "testing/cloud_emulator/cloud_emulator_internal.h"

namespace qm_testing {

// Waits up to `span` (capped); ends early when the emulator stops.
void cloud_emulator::impl::pause(std::chrono::milliseconds span, std::uint64_t generation) {
  span = std::min(span, max_fault_wait);
  std::unique_lock<std::mutex> lock(wait_mutex);
  wait_cv.wait_for(lock, span, [this, generation] { return stopping.load() || wait_generation != generation; });
}

std::uint64_t cloud_emulator::impl::wait_epoch() {
  std::lock_guard<std::mutex> lock(wait_mutex);
  return wait_generation;
}

// Picks the scripted fault for this request, if any, and counts it down.
std::optional<fault> cloud_emulator::impl::take_fault(const call& c, int number) {
  std::optional<fault> chosen;
  for (fault_state& f : faults) {
    if (f.times_left <= 0 || f.settings.kind == fault_kind::cut_request) continue;
    if (!f.settings.method.empty() && f.settings.method != c.method) continue;
    if (!f.settings.path.empty() && f.settings.path != c.path) continue;
    if (f.settings.request_number > 0 && f.settings.request_number != number) continue;
    if (f.skip_left > 0) {
      --f.skip_left;
      continue;
    }
    if (!chosen) {
      --f.times_left;
      chosen = f.settings;
    }
  }
  return chosen;
}

// A request cut while its body arrives is never served: it is matched by method and path as sent
// (segments after the endpoint's path are allowed) and never counted or logged.
std::optional<std::uint64_t> cloud_emulator::impl::take_body_cut(const std::string& method, const std::string& target) {
  if (pending_cuts.load() == 0) return std::nullopt;
  const std::string sent = url_decode(target.substr(0, target.find('?')), false);
  if (sent.rfind("/v1/", 0) != 0) return std::nullopt;
  const std::string path = sent.substr(4);
  std::lock_guard<std::mutex> lock(mutex);
  std::optional<std::uint64_t> chosen;
  for (fault_state& f : faults) {
    if (f.times_left <= 0 || f.settings.kind != fault_kind::cut_request) continue;
    if (!f.settings.method.empty() && f.settings.method != method) continue;
    if (!f.settings.path.empty() && path != f.settings.path && path.rfind(f.settings.path + "/", 0) != 0) continue;
    if (f.skip_left > 0) {
      --f.skip_left;
      continue;
    }
    if (!chosen) {
      if (--f.times_left == 0) --pending_cuts;
      chosen = f.settings.after_bytes;
    }
  }
  return chosen;
}

void cloud_emulator::add_fault(const fault& f) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  fault_state state{f, std::max(0, f.skip), std::clamp(f.times, 0, max_fault_times)};
  state.settings.wait = std::clamp(f.wait, std::chrono::milliseconds(0), max_fault_wait);
  impl_->faults.push_back(state);
  if (f.kind == fault_kind::cut_request && state.times_left > 0) ++impl_->pending_cuts;
}

void cloud_emulator::clear_faults() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->faults.clear();
  impl_->pending_cuts = 0;
}

int cloud_emulator::pending_faults() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return static_cast<int>(std::count_if(impl_->faults.begin(), impl_->faults.end(),
                                        [](const fault_state& f) { return f.times_left > 0; }));
}

void cloud_emulator::release_waits() {
  {
    std::lock_guard<std::mutex> lock(impl_->wait_mutex);
    ++impl_->wait_generation;
  }
  impl_->wait_cv.notify_all();
}

}  // namespace qm_testing
