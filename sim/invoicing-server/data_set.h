// The stand-in invoicing server's rows: one table row as column name -> text.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace sim::invoicing {

// One table row: column name -> text.
using Row = std::map<std::string, std::string>;
// Table name (KVB_...) -> rows in file order.
using DataSet = std::map<std::string, std::vector<Row>>;

}  // namespace sim::invoicing
