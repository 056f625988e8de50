// The encode thread of a windowed recording: the real recorder gets every frame in order with
// its own picture; when the encoder falls behind by the queue's size, the player's thread waits
// (a stall) rather than dropping a frame; a failure of the encoder reaches the player.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "frontend/recording/background_recorder.h"

namespace {

struct Seen {
    uint64_t number;
    uint8_t first_index;
    bool same_indices;
};

// A recorder that takes its time over each new picture and remembers what it was handed.
class SlowRecorder : public frontend::Recorder {
public:
    std::vector<Seen>* seen;
    std::chrono::milliseconds per_picture;
    uint64_t fail_at;
    SlowRecorder(std::vector<Seen>* s, std::chrono::milliseconds d, uint64_t f = 0)
        : seen(s), per_picture(d), fail_at(f) {}
    bool add(const frontend::DisplayedFrame& frame, std::string& error) override {
        if (frame.number == fail_at) {
            error = "--record: cannot write 'x': the disk is full";
            return false;
        }
        if (!frame.same_indices) std::this_thread::sleep_for(per_picture);
        seen->push_back({frame.number, frame.picture->indices[0], frame.same_indices});
        return true;
    }
    bool finish(uint64_t, std::string&) override { return true; }
    uint64_t frames_recorded() const override { return seen->size(); }
};

vpc::IndexedFrame picture(uint8_t index) {
    vpc::IndexedFrame f;
    f.width = 640;
    f.height = 480;
    f.indices.assign(640 * 480, index);
    return f;
}

TEST(BackgroundRecorder, AnEncoderThatFallsBehindStallsThePlayerAndLosesNoFrame) {
    std::vector<Seen> seen;
    frontend::BackgroundRecorder r(std::make_unique<SlowRecorder>(&seen, std::chrono::milliseconds(20)), 2);
    std::string error;
    // Ten new pictures, each followed by two repeats (which need no room in the queue).
    uint64_t number = 1;
    for (uint8_t i = 0; i < 10; ++i) {
        vpc::IndexedFrame f = picture(i);
        for (int repeat = 0; repeat < 3; ++repeat, ++number)
            ASSERT_TRUE(r.add(frontend::DisplayedFrame{number, 0, &f, repeat > 0, 100u + i}, error)) << error;
        f.indices.assign(f.indices.size(), 99);  // the player's frame changes: the queue kept a copy
    }
    ASSERT_TRUE(r.finish(number, error)) << error;
    EXPECT_GT(r.stalls(), 0u);
    // Ten pictures of 20 ms through a queue of two: the player waited for at least seven.
    EXPECT_GE(r.stalled_seconds(), 0.12);
    ASSERT_EQ(seen.size(), 30u);
    for (size_t k = 0; k < seen.size(); ++k) {
        EXPECT_EQ(seen[k].number, k + 1);
        EXPECT_EQ(seen[k].first_index, k / 3) << k;
    }
    EXPECT_EQ(r.frames_recorded(), 30u);
}

TEST(BackgroundRecorder, AFailureOfTheEncoderReachesThePlayer) {
    std::vector<Seen> seen;
    frontend::BackgroundRecorder r(std::make_unique<SlowRecorder>(&seen, std::chrono::milliseconds(0), 5), 4);
    std::string error;
    bool failed = false;
    for (uint64_t n = 1; n <= 200 && !failed; ++n) {
        vpc::IndexedFrame f = picture(static_cast<uint8_t>(n));
        failed = !r.add(frontend::DisplayedFrame{n, 0, &f, false, n}, error);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(failed);
    std::string finish_error;
    EXPECT_FALSE(r.finish(201, finish_error));
    EXPECT_NE(finish_error.find("disk is full"), std::string::npos) << finish_error;
}

}  // namespace

namespace {

// A picture drawn while the screen is black comes as a repeat (the same hash) with new indices;
// the repeat is handed on with the picture before, so the fade step after it must not say "same
// indices" to the encoder, which then takes its new picture.
TEST(BackgroundRecorder, NewIndicesOfARepeatAreToldWithTheNextPicture) {
    std::vector<Seen> seen;
    auto recorder = std::make_unique<frontend::BackgroundRecorder>(
        std::make_unique<SlowRecorder>(&seen, std::chrono::milliseconds(0)), 4);
    vpc::IndexedFrame first = picture(1), second = picture(2);
    std::string error;
    // number, picture, same_indices, hash: 1 shown, 2 black with its indices, 3 black with new ones,
    // 4 the new picture's first fade step.
    ASSERT_TRUE(recorder->add({1, 0, &first, false, 10}, error));
    ASSERT_TRUE(recorder->add({2, 0, &first, true, 0}, error));
    ASSERT_TRUE(recorder->add({3, 0, &second, false, 0}, error));
    ASSERT_TRUE(recorder->add({4, 0, &second, true, 20}, error));
    ASSERT_TRUE(recorder->finish(5, error)) << error;
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[2].first_index, 1);  // the repeat carries the picture before ...
    EXPECT_TRUE(seen[2].same_indices);  // ... and says so
    EXPECT_EQ(seen[3].first_index, 2);
    EXPECT_FALSE(seen[3].same_indices);
}

}  // namespace
