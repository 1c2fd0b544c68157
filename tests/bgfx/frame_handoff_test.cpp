// The recorded frame and its hand-off, on the Noop renderer: single-threaded (frame renders itself) and
// with a render thread that called renderFrame before init.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "bgfx/bgfx.h"
#include "bgfx/frame_record.h"

namespace {

// Drives the frame hand-off with and without a separate render thread, on a small 64 by 32 Noop
// setup. Where frames are checked, the API side writes the frame's index into view 0's rect x, and
// an observer copies that value and the frame number out for comparison once rendering is over. A
// test that calls renderFrame before init becomes the render thread and runs init, frame and
// shutdown on a second thread; otherwise frame renders by itself. The context is process-wide, so
// each test has to end with it shut down.
bgfx::Init noopInit() {
    bgfx::Init init;
    init.type = bgfx::RendererType::Noop;
    init.resolution.width = 64;
    init.resolution.height = 32;
    return init;
}

// Both lists grow in the same observer call, so entry k of each describes the same rendered frame.
struct Observed {
    std::vector<uint32_t> numbers;
    std::vector<uint16_t> viewX; // view 0's rect x, set to the frame's index by the API thread
};

// Takes no lock, so the tests read the lists only after rendering has ended. The user pointer must
// be the Observed given to setFrameObserver, and it must outlive the registration.
void observe(const bgfx::Frame& frame, void* user) {
    auto* o = static_cast<Observed*>(user);
    o->numbers.push_back(frame.number);
    o->viewX.push_back(frame.views[0].x);
}

TEST(FrameHandoff, SingleThreadedFrameRendersItself) {
    Observed seen;
    bgfx::setFrameObserver(observe, &seen);
    ASSERT_TRUE(bgfx::init(noopInit()));
    EXPECT_EQ(bgfx::getRendererType(), bgfx::RendererType::Noop);
    for (uint16_t i = 0; i < 5; ++i) {
        bgfx::setViewRect(0, i, 0, 64, 32);
        bgfx::touch(0);
        EXPECT_EQ(bgfx::frame(), i);
    }
    bgfx::shutdown();
    // Unregisters before seen goes out of scope, since the observer holds its address.
    bgfx::setFrameObserver(nullptr, nullptr);
    EXPECT_EQ(seen.numbers, (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(seen.viewX, (std::vector<uint16_t>{0, 1, 2, 3, 4}));
}

// A lost, repeated or swapped frame breaks the number sequence, while a frame rendered with
// another one's recorded state breaks the match with viewX.
TEST(FrameHandoff, RenderThreadGetsEveryFrameInOrder) {
    Observed seen;
    bgfx::setFrameObserver(observe, &seen);
    // The calling thread becomes the render thread, as the program's main thread does.
    ASSERT_EQ(bgfx::renderFrame(), bgfx::RenderFrame::NoContext);
    constexpr uint16_t kFrames = 300;
    std::atomic<bool> apiDone{false};
    std::atomic<bool> initOk{false};
    std::thread api([&] {
        initOk = bgfx::init(noopInit());
        if (initOk) {
            for (uint16_t i = 0; i < kFrames; ++i) {
                bgfx::setViewRect(0, i, 0, 64, 32);
                bgfx::touch(0);
                bgfx::frame();
            }
            bgfx::shutdown();
        }
        apiDone = true;
    });
    // Render until the layer says there is no context any more (init not yet made, or shut down).
    bool sawExit = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const auto r = bgfx::renderFrame(100);
        if (r == bgfx::RenderFrame::Exiting) {
            // Latched, because later calls overwrite r before the loop ends.
            sawExit = true;
        }
        // NoContext alone is ambiguous, as it is also the answer before init; apiDone is set only
        // after shutdown or a failed init.
        if (apiDone && r == bgfx::RenderFrame::NoContext) {
            break;
        }
    }
    api.join();
    bgfx::setFrameObserver(nullptr, nullptr);
    // Checked after the join: a fatal assertion returns from the test, and destroying a thread
    // that is still joinable terminates the process.
    ASSERT_TRUE(initOk);
    EXPECT_TRUE(sawExit);
    ASSERT_EQ(seen.numbers.size(), kFrames);
    for (uint16_t i = 0; i < kFrames; ++i) {
        EXPECT_EQ(seen.numbers[i], i);
        EXPECT_EQ(seen.viewX[i], i);
    }
}

TEST(FrameHandoff, RestartOnTheSameRenderThread) {
    // The application's restart: shut down and start again while the main thread keeps rendering.
    Observed seen;
    bgfx::setFrameObserver(observe, &seen);
    ASSERT_EQ(bgfx::renderFrame(), bgfx::RenderFrame::NoContext);
    std::atomic<bool> apiDone{false};
    std::atomic<int> inits{0};
    std::thread api([&] {
        for (int run = 0; run < 3; ++run) {
            if (!bgfx::init(noopInit())) {
                break;
            }
            ++inits;
            for (uint16_t i = 0; i < 10; ++i) {
                bgfx::setViewRect(0, uint16_t(run * 100 + i), 0, 64, 32);
                bgfx::touch(0);
                bgfx::frame();
            }
            bgfx::shutdown();
        }
        apiDone = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // NoContext between two runs must not end the loop, so apiDone is tested first.
        if (apiDone && bgfx::renderFrame(10) == bgfx::RenderFrame::NoContext) {
            break;
        }
        bgfx::renderFrame(10);
    }
    api.join();
    bgfx::setFrameObserver(nullptr, nullptr);
    EXPECT_EQ(inits, 3);
    ASSERT_EQ(seen.viewX.size(), 30u);
    for (size_t i = 0; i < 30; ++i) {
        // Entry 27 is run 2, frame 7: x is 207 and the number is 7.
        EXPECT_EQ(seen.viewX[i], (i / 10) * 100 + i % 10);
        EXPECT_EQ(seen.numbers[i], i % 10); // each run counts its frames from 0
    }
}

TEST(FrameHandoff, RenderFrameTimesOutWithoutFrames) {
    ASSERT_EQ(bgfx::renderFrame(), bgfx::RenderFrame::NoContext);
    // 0 until init has returned, 1 while the context is up with no frame submitted, 2 once
    // shutdown may begin.
    std::atomic<int> phase{0};
    std::thread api([&] {
        ASSERT_TRUE(bgfx::init(noopInit()));
        phase = 1;
        while (phase != 2) {
            std::this_thread::yield();
        }
        bgfx::shutdown();
    });
    while (phase == 0) {
        bgfx::renderFrame(10); // starts the renderer
    }
    EXPECT_EQ(bgfx::renderFrame(20), bgfx::RenderFrame::Timeout);
    phase = 2;
    // Exiting is reported once per shutdown; the call after it already finds no context.
    while (bgfx::renderFrame(10) != bgfx::RenderFrame::Exiting) {
    }
    EXPECT_EQ(bgfx::renderFrame(10), bgfx::RenderFrame::NoContext);
    api.join();
}

TEST(FrameHandoff, CallsWithoutInitAreHarmless) {
    EXPECT_EQ(bgfx::frame(), 0u);
    bgfx::reset(10, 10, BGFX_RESET_VSYNC);
    bgfx::setDebug(BGFX_DEBUG_STATS);
    bgfx::requestScreenShot(BGFX_INVALID_HANDLE, "temp/x");
    // 64 bytes is exactly 4 x 4 texels of 4 bytes, so the invalid handle comes from the absent
    // context and not from a wrong data size.
    EXPECT_FALSE(
        bgfx::isValid(bgfx::createTexture2D(4, 4, false, 1, bgfx::TextureFormat::RGBA8, 0, bgfx::alloc(64))));
    EXPECT_FALSE(bgfx::isValid(bgfx::createUniform("u_x", bgfx::UniformType::Vec4)));
    bgfx::TransientVertexBuffer tvb;
    bgfx::VertexLayout layout;
    layout.begin().add(bgfx::Attrib::Position, 2, bgfx::AttribType::Float).end();
    bgfx::allocTransientVertexBuffer(&tvb, 10, layout);
    EXPECT_EQ(tvb.data, nullptr);
    EXPECT_EQ(tvb.size, 0u);
    bgfx::submit(0, BGFX_INVALID_HANDLE);
    bgfx::shutdown();
}

} // namespace
