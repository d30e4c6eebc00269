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
    // Runs on the user-interface thread after a poll stored new unread records.
    using ReceivedHandler = std::function<void()>;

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
    // Where a poll with new unread records reports; the current main panel is
    // looked up at that moment. Unset: such polls report nothing.
    void SetReceivedHandler(ReceivedHandler onReceived);

    bool IsPolling() const;
    // The account the polling thread serves; empty when none runs.
    std::string PollingUser() const;

    // Tells every thread to stop (a request under way is aborted) and joins
    // them. Results still queued are dropped.
    void Stop();

private:
    struct Job;
    struct SettingsJob;
    struct PollJob;

    void RunSettings(const std::shared_ptr<SettingsJob>& job);
    void RunPolling(const std::shared_ptr<PollJob>& job);
    // Joins the settings threads and the stopped pollers that have ended.
    void Reap();

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<SettingsJob>> settings_;
    std::shared_ptr<PollJob> poller_;
    // Pollers of earlier accounts, told to stop, not joined yet.
    std::vector<std::shared_ptr<PollJob>> stopping_;
    ReceivedHandler onReceived_;
};

// The plug-in's one set of workers, made on first use (user-interface thread).
CTaxWorkers& TaxWorkers();
// Stops, joins and deletes the plug-in's workers, if any (Unload).
void ShutdownTaxWorkers();

}  // namespace vostry
