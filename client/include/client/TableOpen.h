// Opening the client's tables in the main database, with its trace and error
// reporting.
#pragma once

class TDataSet;

// Opens a dataset in the program's main database: true when it is open
// afterwards. A table without a database gets the main database; on Oracle
// the table name is upper-cased. Traces "Open Start" and "Open Done". A
// database error is traced ("Database Error"), shown as "Cannot Open
// Database" / "Cannot open Table.\r\r" and the message (not while the program
// is ending, nor for the missing SQL client codes 15879 and 15880) and raised
// again; other errors are traced ("Cannot Open Database") and raised again.
bool OpenTable(TDataSet& dataSet);
