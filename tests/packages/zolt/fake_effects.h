// Stand-ins for the effects, which record what the plugin asks of them and mark the frames they write.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gk4nn/core/memory_factory.h"
#include "packages/zolt/effect_factories.h"

namespace fakes {

// What the effects were asked, in order.
class Journal {
 public:
  void Add(std::string entry) {
    const std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> Take() {
    const std::lock_guard lock(mutex_);
    // Leaves the journal empty, so the next call reports only what was added since this one.
    return std::exchange(entries_, {});
  }
  // What the frames asked, without the settings that workers hand over meanwhile.
  std::vector<std::string> TakeFrameCalls() {
    std::vector<std::string> calls;
    // Take empties the journal, so settings dropped below are gone as well and a later Await
    // cannot find them.
    for (std::string& entry : Take()) {
      const bool setting =
          entry.find("Configure") != std::string::npos || entry.find(".Set") != std::string::npos ||
          entry.find("UpdateParam") != std::string::npos || entry.find("ResetControl") != std::string::npos;
      // "crop.SetCropRect" contains ".Set" and would count as a setting, yet frames ask it, so its
      // prefix brings it back. "ecc.ResetHealth" matches none of the patterns and stays;
      // "crop.ResetControlVec" is dropped.
      if (!setting || entry.starts_with("crop.SetCropRect")) calls.push_back(std::move(entry));
    }
    return calls;
  }
  // Whether the entry comes within 30 s; takes what came before it.
  bool Await(const std::string& entry) {
    for (int i = 0; i < 3000; ++i) {  // a loaded machine may hold a worker back for seconds
      {
        // Held for the search alone and released before the sleep, so that other threads can add
        // entries between two looks.
        const std::lock_guard lock(mutex_);
        const auto found = std::find(entries_.begin(), entries_.end(), entry);
        if (found != entries_.end()) {
          // The match goes too, so awaiting the same text again waits for a new entry. After a
          // timeout the entries are left as they were.
          entries_.erase(entries_.begin(), found + 1);
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Holds constructions until it is opened.
class Gate {
 public:
  void Open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // The arrival is counted and announced before the wait, which lets AwaitArrival return while the
  // gate is still closed. Waiting gives up the mutex, so Open can get in.
  void Pass() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  // Until a construction waits here.
  void AwaitArrival() {
    std::unique_lock lock(mutex_);
    // The count never goes down: a construction that passed an open gate earlier satisfies this
    // too. To catch one in the act, close the gate before the first construction.
    changed_.wait(lock, [&] { return arrived_ > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Open from the start, so tests that do not care about the gate build without delay.
  bool open_ = true;
  int arrived_ = 0;

 public:
  void Close() {
    const std::lock_guard lock(mutex_);
    open_ = false;
  }
};

// Writes the source plus `add` into the target, byte by byte.
inline void Mark(const gk::Surface& from, const gk::Surface& to, uint8_t add) {
  // Without a layout or a readable source the target keeps its contents, and a test sees that the
  // mark is missing.
  const auto layout = platform::LayoutOf(from.width, from.height, from.format);
  if (!layout) return;
  std::vector<uint8_t> bytes(layout->size);
  if (gk::ReadSurface(from, bytes.data(), bytes.size()) != 0) return;
  // Wraps at 256, as Plus in the plugin's tests does. The effects add 1, 2, 4 and 8, so the sum
  // tells which of them wrote: 13 is 1 + 4 + 8.
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(byte + add);
  gk::WriteSurface(to, bytes.data(), bytes.size());
}

// Tells whether a step read the frame's input or worked in place on what an earlier step had
// written.
inline const char* Which(const gk::Surface& surface, const gk::Surface& out) {
  return surface == out ? "out" : "in";
}

struct Concealment : bc::Concealment {
  Journal& journal;
  explicit Concealment(Journal& j) : journal(j) {}
  void SetFlags(int replacement, int, uint32_t w, uint32_t h) override {
    journal.Add("bc.SetFlags " + std::to_string(replacement) + " " + std::to_string(w) + "x" +
                std::to_string(h));
  }
  void SetConfig(const bc::BGConcealmentConfig& c) override {
    journal.Add("bc.SetConfig " + std::to_string(c.imageLevelLow) + " " + std::to_string(c.imageLevelHigh));
  }
  int Run(const gk::Surfaces& s, const std::string&, bool, bool skip) override {
    journal.Add(std::string("bc.Run ") + (skip ? "skip" : "draw"));
    // Reads the first surface and writes the third; a skipped run leaves the target alone, so the
    // mark 1 is missing from the result.
    if (!skip) Mark(s[0], s[2], 1);
    return 0;
  }
};

struct EyeContact : ecc::EyeContact {
  Journal& journal;
  explicit EyeContact(Journal& j) : journal(j) {}
  void Configure(bool ng, bool mask, bool refinery) override {
    journal.Add("ecc.Configure " + std::to_string(ng) + std::to_string(mask) + std::to_string(refinery));
  }
  void ResetHealth() override { journal.Add("ecc.ResetHealth"); }
  void SetEyeRect(const std::vector<int>&, const std::vector<int>&) override {}
  void SetEyeExtendedMargin(int, const std::vector<int>&) override {}
  void SetPowerSavingMode(int) override {}
  int Run(const gk::Surfaces& s, const std::string&, bool, const std::function<float(float)>&) override {
    journal.Add("ecc.Run");
    Mark(s[0], s[1], 2);
    return 0;
  }
  // A fixed gaze, which the tests expect back through the C API.
  std::vector<float> GetGaze() override { return {0.25f, -0.5f}; }
};

struct Framing : framing::Framing {
  Journal& journal;
  explicit Framing(Journal& j) : journal(j) {}
  void ResetControlVec(const std::vector<float>&) override { journal.Add("crop.ResetControlVec"); }
  void SetSrTriggerScale(float) override {}
  void SetFeathering(float) override {}
  int SetCropRect(std::vector<face::FaceRecord>& faces) override {
    // Only the number of faces is recorded, which is 0 for the byte patterns that the plugin's
    // tests use as frames.
    journal.Add("crop.SetCropRect " + std::to_string(faces.size()));
    return 0;
  }
  int SetFaceFlag(bool, float) override { return 0; }
  int RunCropFace(const gk::Surfaces& s) override {
    journal.Add(std::string("crop.Run ") + Which(s[0], s[1]));
    Mark(s[0], s[1], 4);
    return 0;
  }
  // A fixed window, so that a test can recognise these four numbers in face record 0.
  int GetCropRect(int* x, int* y, int* w, int* h, uint8_t* flag) override {
    *x = 10, *y = 20, *w = 300, *h = 200, *flag = 0;
    return 0;
  }
};

struct Beautifier : fb::Beautifier {
  Journal& journal;
  explicit Beautifier(Journal& j) : journal(j) {}
  int UpdateParam(const fb::FaceBeautifierParam& p) override {
    journal.Add("fb.UpdateParam " + std::to_string(p.strengths[9]));
    return 0;
  }
  bool IsReady() override { return true; }
  int RunFaceBeautification(const std::vector<gk::Surface>& s) override {
    journal.Add(std::string("fb.Run ") + Which(s[0], s[1]));
    Mark(s[0], s[1], 8);
    return 0;
  }
};

// Factories of the stand-ins; each construction first passes the gate.
inline zolt::EffectFactories Factories(Journal& journal, Gate& gate) {
  // The factories hold references to the journal and the gate, and so do the objects they build to
  // the journal: both must outlive the factories and each object made.
  return {
      .eyeContact =
          [&](const ecc::EccWrapperParams&) {
            gate.Pass();
            return std::make_shared<EyeContact>(journal);
          },
      .concealment =
          [&](GkDevice*, const std::string&, const bc::BGConcealmentParams&) {
            gate.Pass();
            return std::make_shared<Concealment>(journal);
          },
      .framing =
          [&](const framing::FaceCropParams&) {
            gate.Pass();
            return std::make_shared<Framing>(journal);
          },
      .beautifier =
          [&](const fb::FaceBeautifierParams&) {
            gate.Pass();
            return std::make_shared<Beautifier>(journal);
          },
  };
}

}  // namespace fakes
