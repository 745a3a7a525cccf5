// The demo database: a small shop written through the engine's C interface
// (by way of the dataset components), for the workbench and the shell.
//
// Tables (level 4):
//   Customers   CustNo AutoInc, Company, Contact, City, Country (String),
//               CustomerSince Date, CreditLimit Float, Active Boolean,
//               Segment Enumeration, Notes Memo
//   Products    ProductNo AutoInc, Name String, Category Enumeration,
//               Price Float, InStock Integer, Discontinued Boolean,
//               Picture Blob (JPEG or GIF pictures drawn in code),
//               Description Memo
//   Orders      OrderNo AutoInc, Customer Link to Customers, Ordered
//               DateTime, Shipped Date, Status Enumeration, Total Float,
//               Remark String
//   OrderLines  LineId AutoInc, OrderNo Link to Orders, Product Link to
//               Products, Quantity Integer, UnitPrice Float
// The rows are fixed (no randomness): every run writes the same database.
//
// Not thread-safe beyond what the engine allows for one session.
#pragma once

#include <string>

namespace zarvo::client {

enum class TZrvDemoResult { Created, AlreadyThere };

// Creates the demo database as a directory database at `location`.
// Nothing is done (AlreadyThere) when `location` exists and is not an empty
// folder. On failure the folder is removed again when this call made it,
// and the error is raised (EZarvoDBError, EZrvDataSetError, or
// std::runtime_error for the file system).
TZrvDemoResult CreateDemoDatabase(const std::string& location);

} // namespace zarvo::client
