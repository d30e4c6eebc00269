#include "plugin/threads/TaxThreads.h"

#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/log/log.h"
#include "platform/ui/messagebox.h"
#include "plugin/core/TaxDataManager.h"
#include "plugin/threads/TaxPopups.h"

namespace vostry {

namespace {

constexpr char kWhere[] = "vostry/threads";

// The plug-in's workers (TaxWorkers), made on first use.
CTaxWorkers* g_workers = nullptr;

}  // namespace

// One worker thread and its stop request.
struct CTaxWorkers::Job {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    // The same request for the mail library, which watches it during a
    // transfer.
    std::atomic<bool> stopFlag{false};
    std::atomic<bool> ended{false};

    virtual ~Job() = default;

    // Waits `wait` on the suite's clock; false as soon as a stop is asked for.
    // The real waits are short, so that a test's clock that moves on is seen.
    bool Wait(platform::clock::Duration wait) {
        const platform::clock::Deadline deadline(wait);
        std::unique_lock<std::mutex> lock(mutex);
        while (!stop && !deadline.Expired()) {
            wake.wait_for(lock, std::min<platform::clock::Duration>(deadline.Remaining(),
                                                                    std::chrono::milliseconds(10)));
        }
        return !stop;
    }
    bool Stopped() {
        std::lock_guard<std::mutex> lock(mutex);
        return stop;
    }
    virtual void RequestStop() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        stopFlag = true;
        wake.notify_all();
    }
    void Join() {
        if (thread.joinable()) thread.join();
    }
};

struct CTaxWorkers::SettingsJob : CTaxWorkers::Job {
    explicit SettingsJob(const std::string& serviceUrl) : client(serviceUrl) {}
    void RequestStop() override {
        Job::RequestStop();
        // A request under way ends now, and one about to begin fails at once.
        client.Stop();
    }

    CTaxServiceClient client;
    std::string loginName;
    QPointer<QObject> receiver;
    SettingsHandler onLoaded;
};

struct CTaxWorkers::PollJob : CTaxWorkers::Job {
    CTaxDataManager* manager = nullptr;
    std::string user;
    std::string address;
};

struct CTaxWorkers::WindowJob : CTaxWorkers::Job {
    QPointer<QObject> window;    // read on the user-interface thread only
    std::function<void()> done;  // what the work left for the window
};

CTaxWorkers::CTaxWorkers(QObject* parent) : QObject(parent) {}

CTaxWorkers::~CTaxWorkers() { Stop(); }

void CTaxWorkers::StartTaxSettings(const std::string& serviceUrl, const std::string& loginName,
                                   QObject* receiver, SettingsHandler onLoaded) {
    auto job = std::make_shared<SettingsJob>(serviceUrl);
    job->loginName = loginName;
    job->receiver = receiver;
    job->onLoaded = std::move(onLoaded);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // One panel, one settings thread: an earlier one reports nothing more.
        for (const auto& old : settings_) old->RequestStop();
        settings_.push_back(job);
    }
    Reap();
    job->thread = std::thread([this, job] { RunSettings(job); });
}

void CTaxWorkers::StopTaxSettings(const QObject* receiver) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& job : settings_)
            if (job->receiver.data() == receiver) job->RequestStop();
    }
    Reap();
}

void CTaxWorkers::RunSettings(const std::shared_ptr<SettingsJob>& job) {
    for (int attempt = 1; attempt <= kSettingsTries && !job->Stopped(); ++attempt) {
        SUserInfo info;
        if (job->client.GetUserSettings(job->loginName, info)) {
            // The record travels as an owned copy; the handler runs on the
            // user-interface thread while the panel that asked still exists.
            QMetaObject::invokeMethod(
                this,
                [job, info = std::move(info)] {
                    if (!job->Stopped() && job->receiver && job->onLoaded) job->onLoaded(info);
                },
                Qt::QueuedConnection);
            job->ended = true;
            return;
        }
        if (!job->Stopped())
            platform::log::Warning(kWhere, "tax settings, try " + std::to_string(attempt) + " of " +
                                               std::to_string(kSettingsTries) +
                                               " failed: " + job->client.GetLastError());
        if (!job->Wait(kSettingsPause)) break;
        if (attempt == kSettingsTries) {
            platform::log::Error(kWhere, "no tax settings: mail is not polled");
            QMetaObject::invokeMethod(
                this,
                [job] {
                    if (job->Stopped()) return;
                    platform::ui::MessageBoxRequest box;
                    box.caption = kSettingsFailedCaption;
                    box.text = kSettingsFailedText;
                    box.icon = platform::ui::Icon::Warning;
                    platform::ui::Boxes().Show(box);
                },
                Qt::QueuedConnection);
        }
    }
    job->ended = true;
}

bool CTaxWorkers::StartPolling(CTaxDataManager& manager, const std::string& user,
                               const std::string& mailAddress) {
    std::shared_ptr<PollJob> old;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (poller_ && poller_->manager == &manager && poller_->user == user &&
            poller_->address == mailAddress && !poller_->Stopped())
            return false;
        old = std::move(poller_);
    }
    if (old) {
        // Not waited for here (the window's thread): asked to stop, the old
        // poller ends within a moment by itself, and the data manager keeps
        // nothing it receives after the switch. Stop joins it.
        platform::log::Info(kWhere, "the account changed: polling restarts");
        old->RequestStop();
    }
    Reap();
    auto job = std::make_shared<PollJob>();
    job->manager = &manager;
    job->user = user;
    job->address = mailAddress;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (old) stopping_.push_back(std::move(old));
        poller_ = job;
    }
    job->thread = std::thread([this, job] {
        RunPolling(job);
        job->ended = true;
    });
    return true;
}

void CTaxWorkers::RunPolling(const std::shared_ptr<PollJob>& job) {
    if (!job->Wait(kFirstPoll)) return;
    do {
        int fresh = -1;
        std::vector<CTaxData> records;
        // Whatever a poll throws (memory that ran out on a large mail) is
        // logged; the thread goes on and the next poll tries again.
        try {
            // A stop request ends a receive under way at once, however
            // slowly the server sends.
            fresh = job->manager->ReceiveNew(job->address, job->user, &job->stopFlag, &records);
        } catch (const std::exception& e) {
            platform::log::Error(kWhere, std::string("a poll for new mail failed: ") + e.what());
        } catch (...) {
            platform::log::Error(kWhere, "a poll for new mail failed: unknown exception");
        }
        if (fresh < 0 && !job->Stopped())
            platform::log::Warning(kWhere,
                                   "polling for new mail failed; the next poll tries again");
        if (fresh > 0 && !job->Stopped()) {
            // What this poll brought pops up, the newest first: not what an
            // earlier poll showed and the user has not read yet.
            QMetaObject::invokeMethod(
                this,
                [this, job, newest = NewestRecords(std::move(records), kPopupsPerPoll)] {
                    if (job->Stopped()) return;
                    ReceivedHandler handler;
                    {
                        std::lock_guard<std::mutex> lock(mutex_);
                        handler = onReceived_;
                    }
                    if (handler) handler(newest);
                },
                Qt::QueuedConnection);
        }
    } while (job->Wait(kPollInterval));
}

std::shared_ptr<CTaxWorkers::WindowJob> CTaxWorkers::StartWindowWork(
    QObject* window, std::function<std::function<void()>()> work) {
    auto job = std::make_shared<WindowJob>();
    job->window = window;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        windows_.push_back(job);
    }
    Reap();
    job->thread = std::thread([this, job, work = std::move(work)] {
        std::function<void()> done;
        try {
            done = work();
        } catch (const std::exception& e) {
            platform::log::Error(kWhere, std::string("a window's work failed: ") + e.what());
        } catch (...) {
            platform::log::Error(kWhere, "a window's work failed: unknown exception");
        }
        if (done) {
            job->done = std::move(done);
            QMetaObject::invokeMethod(
                this,
                [job] {
                    if (job->window && job->done) job->done();
                },
                Qt::QueuedConnection);
        }
        job->ended = true;
    });
    return job;
}

CWindowWorker::~CWindowWorker() { Release(); }

void CWindowWorker::Start(QObject* window, std::function<std::function<void()>()> work) {
    Release();
    job_ = TaxWorkers().StartWindowWork(window, std::move(work));
}

void CWindowWorker::Wait() {
    if (job_) job_->Join();
}

void CWindowWorker::Release() {
    if (!job_) return;
    job_.reset();
    if (g_workers) g_workers->Reap();
}

void CTaxWorkers::SetReceivedHandler(ReceivedHandler onReceived) {
    std::lock_guard<std::mutex> lock(mutex_);
    onReceived_ = std::move(onReceived);
}

bool CTaxWorkers::IsPolling() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return poller_ != nullptr;
}

std::string CTaxWorkers::PollingUser() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return poller_ ? poller_->user : std::string();
}

void CTaxWorkers::Reap() {
    std::vector<std::shared_ptr<Job>> ended;
    auto takeEnded = [&ended](auto& jobs) {
        auto it = std::stable_partition(jobs.begin(), jobs.end(),
                                        [](const auto& job) { return !job->ended; });
        ended.insert(ended.end(), std::make_move_iterator(it), std::make_move_iterator(jobs.end()));
        jobs.erase(it, jobs.end());
    };
    {
        std::lock_guard<std::mutex> lock(mutex_);
        takeEnded(settings_);
        takeEnded(stopping_);
        takeEnded(windows_);
    }
    for (const auto& job : ended) job->Join();
}

void CTaxWorkers::Stop() {
    std::vector<std::shared_ptr<Job>> jobs;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs.assign(settings_.begin(), settings_.end());
        jobs.insert(jobs.end(), stopping_.begin(), stopping_.end());
        jobs.insert(jobs.end(), windows_.begin(), windows_.end());
        if (poller_) jobs.push_back(poller_);
        settings_.clear();
        stopping_.clear();
        windows_.clear();
        poller_.reset();
    }
    for (const auto& job : jobs) job->RequestStop();
    for (const auto& job : jobs) job->Join();
}

CTaxWorkers& TaxWorkers() {
    if (!g_workers) g_workers = new CTaxWorkers();
    return *g_workers;
}

void StopTaxSettingsFor(const QObject* receiver) {
    if (g_workers) g_workers->StopTaxSettings(receiver);
}

void ShutdownTaxWorkers() {
    delete g_workers;  // stops and joins
    g_workers = nullptr;
}

}  // namespace vostry
