// The stand-in server's HTML pages (start_page.cpp).
#pragma once

#include <string>
#include <vector>

#include "sim/invoicing-server/data_set.h"

namespace sim::invoicing {

// The taxpayer user a session is bound to, as the pages show it.
struct PageSession {
    std::string taxRegisterNo;
    std::string loginName;
    std::string taxpayerName;
};

// The start page; `session` null when none is bound. `notice` is shown above
// the form (a failed login's reason), empty for none.
std::string StartPage(const PageSession* session, const std::string& notice);

// The invoices received for the session's taxpayer.
std::string InvoicesPage(const PageSession& session, const std::vector<Row>& invoices);

}  // namespace sim::invoicing
