#include "dialogs/file_dialogs.h"

#include "entry/main_thread.h"

#include "upload_test_support.h"

#include <sys/stat.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using namespace upload_test;

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// A thread standing in for the window's main thread: runs handed-over tasks one at a time and records
// on which thread they ran.
class FakeMainThread {
public:
    FakeMainThread() : thread_([this] { Loop(); }) {}
    ~FakeMainThread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    bool Run(const std::function<void()>& task) {
        std::unique_lock<std::mutex> lock(mutex_);
        tasks_.push_back([&] {
            ranOn_ = std::this_thread::get_id();
            task();
        });
        cv_.notify_all();
        cv_.wait(lock, [&] { return tasks_.empty() && !busy_; });
        return true;
    }
    std::thread::id id() const { return thread_.get_id(); }
    std::thread::id ranOn() const { return ranOn_; }

private:
    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            cv_.wait(lock, [&] { return quit_ || !tasks_.empty(); });
            if (quit_)
                return;
            auto task = std::move(tasks_.front());
            tasks_.pop_front();
            busy_ = true;
            lock.unlock();
            task();
            lock.lock();
            busy_ = false;
            cv_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false, busy_ = false;
    std::thread::id ranOn_;
    std::thread thread_;
};

// PATH holds only a folder of stand-in dialog programs; HOME is a test folder.
class UploadFileDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        bin_ = dir_.path() / "bin";
        home_ = dir_.path() / "home";
        fs::create_directories(bin_);
        fs::create_directories(home_);
        path_ = std::make_unique<ScopedEnv>("PATH", bin_.string());
        homeEnv_ = std::make_unique<ScopedEnv>("HOME", home_.string());
        SetFileDialogHandOver([this](const std::function<void()>& task) { return main_.Run(task); });
    }
    void TearDown() override { SetFileDialogHandOver(nullptr); }

    // A stand-in that records its arguments one per line, prints `reply` and exits with `code`.
    void StandIn(const std::string& program, const std::string& reply, int code) {
        const fs::path script = bin_ / program;
        WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + ArgsFile(program) + "'\n" +
                              (reply.empty() ? "" : "printf '%s\\n' '" + reply + "'\n") + "exit " +
                              std::to_string(code) + "\n");
        chmod(script.c_str(), 0755);
    }
    std::string ArgsFile(const std::string& program) const {
        return (dir_.path() / (program + ".args")).string();
    }
    std::vector<std::string> ArgsOf(const std::string& program) const {
        return Lines(ReadFile(ArgsFile(program)));
    }
    bool Started(const std::string& program) const { return fs::exists(ArgsFile(program)); }

    TempDir dir_;
    fs::path bin_, home_;
    std::unique_ptr<ScopedEnv> path_, homeEnv_;
    FakeMainThread main_;
};

} // namespace

TEST_F(UploadFileDialogs, SaveReturnsChosenPathAndRunsOnMainThread) {
    const std::string chosen = home_.string() + "/Résultats 1.json";
    StandIn("zenity", chosen, 0);
    EXPECT_EQ(ShowSaveFileDialog("Benchmark results for Disk A.json"), chosen);
    EXPECT_EQ(ArgsOf("zenity"), (std::vector<std::string>{"--file-selection", "--save", "--confirm-overwrite",
                                                          "--filename=" + home_.string() +
                                                              "/Benchmark results for Disk A.json"}));
    EXPECT_EQ(main_.ranOn(), main_.id());
}

struct CancelCase {
    const char* label;
    std::string reply;
    int code;
};

TEST_F(UploadFileDialogs, CancelAndEmptyAnswersGiveEmptyText) {
    for (const CancelCase& c : {CancelCase{"cancel", "", 1}, CancelCase{"closed with output", "/x/y.json", 1},
                                CancelCase{"error", "", 5}, CancelCase{"ok without path", "", 0}}) {
        StandIn("zenity", c.reply, c.code);
        EXPECT_EQ(ShowSaveFileDialog("a.json"), "") << c.label;
        EXPECT_EQ(ShowOpenFileDialog(), "") << c.label;
    }
}

// A name with a '/' or control characters must stay one file name in the home folder.
TEST_F(UploadFileDialogs, SuggestedNameIsCleaned) {
    StandIn("zenity", "", 1);
    ShowSaveFileDialog("SMART status for ../../etc/x\tY\n\x7f.json");
    EXPECT_EQ(ArgsOf("zenity").back(),
              "--filename=" + home_.string() + "/SMART status for .._.._etc_x_Y__.json");
    EXPECT_EQ(CleanSuggestedFileName("Disk \xc3\xa9 1.json"), "Disk \xc3\xa9 1.json");
}

TEST_F(UploadFileDialogs, KdialogWhenZenityIsMissing) {
    StandIn("kdialog", home_.string() + "/out.json", 0);
    EXPECT_EQ(ShowSaveFileDialog("r.json"), home_.string() + "/out.json");
    EXPECT_EQ(ArgsOf("kdialog"), (std::vector<std::string>{"--getsavefilename", home_.string() + "/r.json"}));

    StandIn("kdialog", home_.string() + "/in.json", 0);
    EXPECT_EQ(ShowOpenFileDialog(), home_.string() + "/in.json");
    EXPECT_EQ(ArgsOf("kdialog"), (std::vector<std::string>{"--getopenfilename", home_.string() + "/"}));
}

TEST_F(UploadFileDialogs, ZenityIsPreferredOverKdialog) {
    StandIn("zenity", "", 1);
    StandIn("kdialog", "/should/not/run", 0);
    EXPECT_EQ(ShowSaveFileDialog("r.json"), "");
    EXPECT_TRUE(Started("zenity"));
    EXPECT_FALSE(Started("kdialog"));
}

TEST_F(UploadFileDialogs, NeitherProgramInstalled) {
    EXPECT_EQ(ShowSaveFileDialog("r.json"), "");
    EXPECT_EQ(ShowOpenFileDialog(), "");
}

TEST_F(UploadFileDialogs, OpenReturnsChosenFile) {
    StandIn("zenity", home_.string() + "/results.json", 0);
    EXPECT_EQ(ShowOpenFileDialog(), home_.string() + "/results.json");
    EXPECT_EQ(ArgsOf("zenity"),
              (std::vector<std::string>{"--file-selection", "--filename=" + home_.string() + "/"}));
}

TEST_F(UploadFileDialogs, RefusedHandOverStartsNothing) {
    StandIn("zenity", "/x.json", 0);
    SetFileDialogHandOver([](const std::function<void()>&) { return false; });
    EXPECT_EQ(ShowSaveFileDialog("r.json"), "");
    EXPECT_FALSE(Started("zenity"));
}

// With the window layer's own task queue: the panel runs on the queue's thread, and once the program is
// ending the call returns at once with the empty text.
TEST_F(UploadFileDialogs, ThroughMainThreadQueue) {
    SetFileDialogHandOver(nullptr);
    StandIn("zenity", "/chosen.json", 0);
    std::mutex m;
    std::condition_variable cv;
    bool opened = false, quit = false;
    std::thread loop([&] {
        entry::openMainThreadTasks([&] { cv.notify_all(); });
        {
            std::lock_guard<std::mutex> lock(m);
            opened = true;
        }
        cv.notify_all();
        std::unique_lock<std::mutex> lock(m);
        while (!quit) {
            lock.unlock();
            entry::runMainThreadTasks();
            lock.lock();
            cv.wait_for(lock, std::chrono::milliseconds(5));
        }
        lock.unlock();
        entry::closeMainThreadTasks();
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return opened; });
    }
    EXPECT_EQ(ShowSaveFileDialog("r.json"), "/chosen.json");

    fs::remove(ArgsFile("zenity"));
    entry::beginMainThreadEnding();
    EXPECT_EQ(ShowSaveFileDialog("r.json"), "");
    EXPECT_FALSE(Started("zenity"));
    {
        std::lock_guard<std::mutex> lock(m);
        quit = true;
    }
    cv.notify_all();
    loop.join();
}
