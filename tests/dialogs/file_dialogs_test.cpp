#include "dialogs/file_dialogs.h"

#include "entry/main_thread.h"

#include "upload_test_support.h"

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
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

// The framework's own main-thread task queue, served by a thread of the test as the window's main loop
// serves it; `eachTurn` runs after every turn of the loop. Open once constructed, closed when destroyed.
class MainThreadQueueLoop {
public:
    explicit MainThreadQueueLoop(std::function<void()> eachTurn = {})
        : eachTurn_(std::move(eachTurn)), thread_([this] { Loop(); }) {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [&] { return opened_; });
    }
    ~MainThreadQueueLoop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    void Loop() {
        entry::openMainThreadTasks([&] { cv_.notify_all(); });
        {
            std::lock_guard<std::mutex> lock(mutex_);
            opened_ = true;
        }
        cv_.notify_all();
        std::unique_lock<std::mutex> lock(mutex_);
        while (!quit_) {
            lock.unlock();
            entry::runMainThreadTasks();
            if (eachTurn_)
                eachTurn_();
            lock.lock();
            cv_.wait_for(lock, std::chrono::milliseconds(5));
        }
        lock.unlock();
        entry::closeMainThreadTasks();
    }
    std::function<void()> eachTurn_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool opened_ = false, quit_ = false;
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
    MainThreadQueueLoop loop;
    EXPECT_EQ(ShowSaveFileDialog("r.json"), "/chosen.json");

    fs::remove(ArgsFile("zenity"));
    entry::beginMainThreadEnding();
    EXPECT_EQ(ShowSaveFileDialog("r.json"), "");
    EXPECT_FALSE(Started("zenity"));
}

// A panel the user has not answered yet: the stand-in writes its process id, waits 40 s in a child
// (`sleep`) and then answers with a path.
class PanelLeftOpen : public UploadFileDialogs {
protected:
    void SlowStandIn() {
        const fs::path script = bin_ / "zenity";
        WriteFile(script,
                  "#!/bin/sh\necho $$ > '" + PidFile() + "'\n/bin/sleep 40\nprintf '%s\\n' '/late.json'\n");
        chmod(script.c_str(), 0755);
        // The old value is put back first, then the new one set (sleep is found in /bin).
        path_.reset();
        path_ = std::make_unique<ScopedEnv>("PATH", bin_.string() + ":/usr/bin:/bin");
    }
    std::string PidFile() const { return (dir_.path() / "zenity.pid").string(); }
    // The stand-in's process id once it has written it.
    pid_t StandInPid() const {
        const std::string text = ReadFile(PidFile());
        return text.empty() ? 0 : static_cast<pid_t>(std::atol(text.c_str()));
    }
    // Whether a process of this id still runs (a zombie no longer does anything).
    static bool Alive(pid_t pid) {
        const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
    }
    // Processes whose parent is `pid` (the stand-in's sleep).
    static std::vector<pid_t> Children(pid_t pid) {
        std::vector<pid_t> found;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const std::string stat = ReadFile(entry.path() / "stat");
            const size_t close = stat.rfind(')');
            if (close == std::string::npos)
                continue;
            std::istringstream rest(stat.substr(close + 2));
            char state = 0;
            long parent = 0;
            rest >> state >> parent;
            if (parent == pid)
                found.push_back(static_cast<pid_t>(std::atol(name.c_str())));
        }
        return found;
    }
};

// The ways a request to leave reaches an open panel: the program's own check (a quit key seen while it
// waits), and the end of the main loop (a signal, a lost display). Each ends the panel's program with
// everything it started within a fraction of a second, and the call gives no path.
TEST_F(PanelLeftOpen, LeavingEndsThePanelAtOnce) {
    struct Case {
        const char* label;
        bool throughMainLoopEnd;
    };
    for (const Case& c : {Case{"the program's check", false}, Case{"the main loop's end", true}}) {
        SCOPED_TRACE(c.label);
        SlowStandIn();
        fs::remove(PidFile());
        std::atomic<bool> leave{false};
        std::unique_ptr<MainThreadQueueLoop> loop;
        if (c.throughMainLoopEnd) {
            SetFileDialogHandOver(nullptr);
            loop = std::make_unique<MainThreadQueueLoop>([&] {
                if (leave)
                    entry::beginMainThreadEnding();
            });
        } else {
            SetFileDialogWaitCheck([&] { return !leave.load(); });
        }

        auto answer = std::async(std::launch::async, [] { return ShowSaveFileDialog("r.json"); });
        pid_t pid = 0;
        for (int i = 0; i < 500 && pid == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pid = StandInPid();
        }
        ASSERT_NE(pid, 0) << "the panel's program started";
        std::vector<pid_t> children;
        for (int i = 0; i < 200 && children.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            children = Children(pid);
        }
        ASSERT_FALSE(children.empty()) << "the panel's program is waiting in its child";

        const auto asked = std::chrono::steady_clock::now();
        leave = true;
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(2)), std::future_status::ready)
            << "the panel was still waited for 2 s after the request to leave";
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
        EXPECT_EQ(answer.get(), "");
        EXPECT_LT(took, 1.0);
        EXPECT_FALSE(Alive(pid)) << "the panel's program was ended";
        for (int i = 0; i < 100 && Alive(children[0]); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(Alive(children[0])) << "and what it started, too";

        SetFileDialogWaitCheck(nullptr);
        if (loop) {
            loop.reset();
            SetFileDialogHandOver([this](const std::function<void()>& task) { return main_.Run(task); });
        }
    }
}

// A hand-over that ran the task (the panel started and is waiting in its child) but then reports that it
// could not: the panel's answer would be dropped, so it is not waited for: the call returns at once, the
// panel killed with what it started.
TEST_F(PanelLeftOpen, AFailedHandOverThatStartedThePanelEndsIt) {
    SlowStandIn();
    pid_t pid = 0;
    std::vector<pid_t> children;
    SetFileDialogHandOver([&](const std::function<void()>& task) {
        main_.Run(task);
        for (int i = 0; i < 500 && pid == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            pid = StandInPid();
        }
        for (int i = 0; i < 200 && pid != 0 && children.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            children = Children(pid);
        }
        return false;
    });
    auto answer = std::async(std::launch::async, [] { return ShowSaveFileDialog("r.json"); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the dropped panel was waited for";
    EXPECT_EQ(answer.get(), "");
    ASSERT_NE(pid, 0) << "the panel's program started";
    ASSERT_FALSE(children.empty()) << "the panel's program was waiting in its child";
    EXPECT_FALSE(Alive(pid)) << "the panel's program was ended";
    for (int i = 0; i < 100 && Alive(children[0]); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(Alive(children[0])) << "and what it started, too";
}

// A panel that answers while the program is already leaving: the path is not handed on, so nothing is
// saved after the request to leave.
TEST_F(UploadFileDialogs, AnAnswerAfterTheRequestToLeaveIsDropped) {
    StandIn("zenity", "/chosen.json", 0);
    SetFileDialogWaitCheck([] { return true; });
    EXPECT_EQ(ShowSaveFileDialog("r.json"), "/chosen.json");
    int asked = 0;
    // Still wanted while it runs; the request to leave comes with its answer.
    SetFileDialogWaitCheck([&] { return ++asked < 2; });
    const fs::path script = bin_ / "zenity";
    WriteFile(script, "#!/bin/sh\nprintf '%s\\n' '/chosen.json'\n");
    chmod(script.c_str(), 0755);
    EXPECT_EQ(ShowSaveFileDialog("r.json"), "");
    SetFileDialogWaitCheck(nullptr);
}
