// The main panel's background work: the settings thread, which fetches the
// user's tax settings (request K1) once per panel start, up to ten tries three
// seconds apart, and the one polling thread, which receives new mail two
// seconds after the settings load and then every five minutes.
//
// Workers never touch a window or the application object. Each hands an owned
// copy of its result to the user-interface thread by a queued call, which
// reaches its receiver only while that receiver still exists. Every wait runs
// on the suite's clock (platform/clock) and ends at once when the workers are
// told to stop; Stop() joins every thread (the plug-in's Unload).
#pragma once

#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/core/TaxData.h"
#include "plugin/core/TaxServiceClient.h"

namespace vostry {

class CTaxDataManager;

class CTaxWorkers : public QObject {
public:
    static constexpr int kSettingsTries = 10;
    static constexpr std::chrono::milliseconds kSettingsPause{3000};
    static constexpr std::chrono::milliseconds kFirstPoll{2000};
    static constexpr std::chrono::milliseconds kPollInterval{300000};
    // The box after the last failed settings try (no owner, warning icon).
    static constexpr const char* kSettingsFailedCaption = "错误";
    static constexpr const char* kSettingsFailedText = "获取涉税设置信息失败，您将无法收发涉税业务";

    // Runs on the user-interface thread with the settings that K1 returned.
    using SettingsHandler = std::function<void(const SUserInfo& info)>;
    // Runs on the user-interface thread after a poll stored new unread
    // records, with the newest of them (at most kPopupsPerPoll, newest first).
    using ReceivedHandler = std::function<void(const std::vector<CTaxData>& fresh)>;

    // Lives on the user-interface thread; the queued calls come to it.
    explicit CTaxWorkers(QObject* parent = nullptr);
    // Stop().
    ~CTaxWorkers() override;
    CTaxWorkers(const CTaxWorkers&) = delete;
    CTaxWorkers& operator=(const CTaxWorkers&) = delete;

    // Starts the settings thread of a panel (TaxSettingsThread): request K1
    // for `loginName` against `serviceUrl`. On success `onLoaded` runs with
    // the record while `receiver` exists; after the last failure the box
    // above shows. A settings thread started before is told to stop: what it
    // would have reported is dropped.
    void StartTaxSettings(const std::string& serviceUrl, const std::string& loginName,
                          QObject* receiver, SettingsHandler onLoaded);

    // Tells the settings threads that report to `receiver` to stop (the
    // panel goes): a request under way ends, one not begun yet never starts.
    // Not waited for: they end within a moment, and Stop or the next start
    // joins them.
    void StopTaxSettings(const QObject* receiver);

    // Starts the polling thread (PollThread) for an account: `user` is the
    // data manager's user, `mailAddress` the address polled. Nothing happens
    // when it runs already for that account (false); one that polls for
    // another account is told to stop and not waited for: it ends by itself
    // within a moment, keeping nothing, and Stop joins it. Each poll receives
    // for that account only (an account switched under it is skipped, and
    // mail that arrives after a switch is not kept). The manager must outlive
    // the workers (Stop).
    bool StartPolling(CTaxDataManager& manager, const std::string& user,
                      const std::string& mailAddress);
    // Where a poll with new unread records reports, with the newest of what
    // it brought; the current main panel is looked up at that moment. Unset:
    // such polls report nothing.
    void SetReceivedHandler(ReceivedHandler onReceived);

    bool IsPolling() const;
    // The account the polling thread serves; empty when none runs.
    std::string PollingUser() const;

    // Tells every thread to stop (a request under way is aborted) and joins
    // them, the windows' workers too (their mail calls end at the unload's
    // stop of every mail call). Results still queued are dropped.
    void Stop();

private:
    friend class CWindowWorker;
    struct Job;
    struct SettingsJob;
    struct PollJob;
    struct WindowJob;

    std::shared_ptr<WindowJob> StartWindowWork(QObject* window,
                                               std::function<std::function<void()>()> work);

    void RunSettings(const std::shared_ptr<SettingsJob>& job);
    void RunPolling(const std::shared_ptr<PollJob>& job);
    // Joins the settings threads and the stopped pollers that have ended.
    void Reap();

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<SettingsJob>> settings_;
    std::shared_ptr<PollJob> poller_;
    // Pollers of earlier accounts, told to stop, not joined yet.
    std::vector<std::shared_ptr<PollJob>> stopping_;
    // The windows' workers (sends), joined once they have ended.
    std::vector<std::shared_ptr<WindowJob>> windows_;
    ReceivedHandler onReceived_;
};

// The worker thread of a window (a send). The window never waits for it: the
// thread may outlive the window, so `work` must not touch the window; the call
// it returns runs on the user-interface thread, and only while the window
// still exists. The plug-in's workers join the thread once it has ended, at
// the latest at the unload (after every mail call is stopped, so within a
// moment). Used on the user-interface thread only.
class CWindowWorker {
public:
    CWindowWorker() = default;
    // Release().
    ~CWindowWorker();
    CWindowWorker(const CWindowWorker&) = delete;
    CWindowWorker& operator=(const CWindowWorker&) = delete;

    // Runs `work` on a thread of its own for `window`; a worker started
    // before is released first.
    void Start(QObject* window, std::function<std::function<void()>()> work);
    // A work was started and not released yet.
    bool Started() const { return job_ != nullptr; }
    // Leaves the thread to the plug-in's workers; never waits.
    void Release();
    // Waits until the work has ended: for tests, and for the window's own
    // call once the work's result came.
    void Wait();

private:
    std::shared_ptr<CTaxWorkers::WindowJob> job_;
};

// The plug-in's one set of workers, made on first use (user-interface thread).
CTaxWorkers& TaxWorkers();
// Stops, joins and deletes the plug-in's workers, if any (Unload).
void ShutdownTaxWorkers();
// TaxWorkers().StopTaxSettings(receiver) when the workers exist (a panel that
// goes after the shutdown makes none).
void StopTaxSettingsFor(const QObject* receiver);

}  // namespace vostry
