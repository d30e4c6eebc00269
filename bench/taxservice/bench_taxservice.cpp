// Reading the tax service's list replies: CTaxServiceClient::GetCorpList (K5)
// and GetCorpUsers (K6) on a reply of 1,000 items, handed over without a
// transfer, against bare jsoncpp parsing the same text and copying the same
// members into the same records (no type checks, no envelope reasons).
//
// Batches of the two sides alternate; a ratio is the median of the
// per-batch ratios (bench/support/compare.h). Aim: within 1.5x.
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/compare.h"
#include "plugin/core/TaxServiceClient.h"

namespace {

using bench_support::Compare;
using bench_support::Results;
using vostry::SCorpInfo;
using vostry::SUserInfo;

// Both sides must turn the reply into exactly this many records, or the benchmark throws.
constexpr int kItems = 1000;

// The body key is spelled "ReponseBody" here and in BareRoot's lookups, so both sides read the
// same member.
std::string Envelope(const std::string& items) {
    return R"({"Description":"bench","Version":"1.0","RequestCode":"K","ReponseBody":)"
           R"({"Result":"Success","ErrorMsg":"","result_Items":[)" +
           items + "]}}";
}

// Item i = 0 reads result_CorpId 100000 (a JSON number) and result_IdNo "440301123410000" (text);
// the name embeds i.
std::string CorpReply() {
    std::string items;
    for (int i = 0; i < kItems; ++i) {
        if (i) items += ',';
        items += R"({"result_CorpId":)" + std::to_string(100000 + i) +
                 R"(,"result_IdNo":"4403011234)" + std::to_string(10000 + i) +
                 R"(","result_Name":"深圳市第)" + std::to_string(i) + R"(号企业"})";
    }
    return Envelope(items);
}

// Item i = 7 reads result_UserID "user7", with the name and the address built from the same
// number.
std::string UserReply() {
    std::string items;
    for (int i = 0; i < kItems; ++i) {
        if (i) items += ',';
        items += R"({"result_UserID":"user)" + std::to_string(i) + R"(","result_Name":"用户)" +
                 std::to_string(i) + R"(","result_fullEmail":"user)" + std::to_string(i) +
                 R"(@corp.example"})";
    }
    return Envelope(items);
}

// The bare reading: parse, check the result; the caller copies the members of
// every item of root["ReponseBody"]["result_Items"].
Json::Value BareRoot(const std::string& text) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
        throw std::runtime_error("jsoncpp does not read the reply");
    if (root["ReponseBody"]["Result"].asString() != "Success")
        throw std::runtime_error("not a success");
    return root;
}

// The fetcher captures `reply` by reference and ignores its argument, so the client reads the same
// text as the bare side. The sides are labelled "jsoncpp" and "client", which makes the counters
// jsoncpp_us and client_us.
void CorpList(benchmark::State& state) {
    const std::string reply = CorpReply();
    vostry::CTaxServiceClient client("http://bench.invalid/");
    client.SetFetcher([&](const std::string&) { return reply; });
    Compare(
        state, "K5/1000",
        [&] {
            const Json::Value root = BareRoot(reply);
            const Json::Value& items = root["ReponseBody"]["result_Items"];
            std::vector<SCorpInfo> corps;
            for (const auto& item : items) {
                SCorpInfo corp;
                // The number is turned into decimal text, so 100000 becomes "100000".
                corp[SCorpInfo::kCorpId] = std::to_string(item["result_CorpId"].asInt());
                corp[SCorpInfo::kTaxNumber] = item["result_IdNo"].asString();
                corp[SCorpInfo::kShortName] = item["result_Name"].asString();
                corps.push_back(std::move(corp));
            }
            if (corps.size() != kItems) throw std::runtime_error("bare: wrong count");
            benchmark::DoNotOptimize(corps.data());
        },
        [&] {
            std::vector<SCorpInfo> corps;
            // A false return, or a count other than 1,000, throws with the client's last error.
            if (!client.GetCorpList("u", corps) || corps.size() != kItems)
                throw std::runtime_error("K5: " + client.GetLastError());
            benchmark::DoNotOptimize(corps.data());
        },
        5, "jsoncpp", "client");
}

void CorpUsers(benchmark::State& state) {
    const std::string reply = UserReply();
    vostry::CTaxServiceClient client("http://bench.invalid/");
    client.SetFetcher([&](const std::string&) { return reply; });
    Compare(
        state, "K6/1000",
        [&] {
            const Json::Value root = BareRoot(reply);
            const Json::Value& items = root["ReponseBody"]["result_Items"];
            std::vector<SUserInfo> users;
            for (const auto& item : items) {
                SUserInfo user;
                user.UserId = item["result_UserID"].asString();
                user.Name = item["result_Name"].asString();
                user.FullEmail = item["result_fullEmail"].asString();
                users.push_back(std::move(user));
            }
            if (users.size() != kItems) throw std::runtime_error("bare: wrong count");
            benchmark::DoNotOptimize(users.data());
        },
        [&] {
            std::vector<SUserInfo> users;
            // Same check as K5: failure or a wrong count throws with the client's error.
            if (!client.GetCorpUsers("1", users) || users.size() != kItems)
                throw std::runtime_error("K6: " + client.GetLastError());
            benchmark::DoNotOptimize(users.data());
        },
        5, "jsoncpp", "client");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // 200 iterations of batch 5 give 1,000 reads of the reply per side.
    benchmark::RegisterBenchmark("K5/1000", CorpList)->Iterations(200);
    benchmark::RegisterBenchmark("K6/1000", CorpUsers)->Iterations(200);
    benchmark::RunSpecifiedBenchmarks();
    std::printf("\n%-12s %12s %12s %9s   (median of alternating batches)\n", "benchmark",
                "jsoncpp us", "client us", "ratio");
    // The summary prints baseNs under "jsoncpp" and otherNs under "client", so the ratio is client
    // over jsoncpp.
    for (const auto& [name, f] : Results())
        std::printf("%-12s %12.1f %12.1f %9.3f\n", name.c_str(), f.baseNs / 1000, f.otherNs / 1000,
                    f.ratio);
    std::printf(
        "K5, K6: the client's reading / bare jsoncpp on the same reply (aim: within 1.5x)\n");
    benchmark::Shutdown();
    return 0;
}
