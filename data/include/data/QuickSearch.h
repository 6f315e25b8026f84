// The quick search of work requests, one routine for the desktop's Find
// dialog and the web's find: a view of the work-request table holding the
// requests one of whose searched fields contains a text, without regard to
// case, within one record set.
//
// The searched fields are the string and memo fields of the table that are
// neither hidden (not offered) nor calculated; the description and the
// resolution only when asked; the id (the table's first field) too when the
// caller asks and the text is a whole number (its digits anywhere in the
// id). The view holds one alternative (OR) per field, the text as typed:
// the scan binds it as a value, so "%", "_" and quotes match themselves.
//
// The view is switched on while it is closed and scans as it opens: the
// conditions then test the stored texts, all of them in each page's WHERE,
// and only the records found are read. (Scanned again once open, a field
// with a display text of its own, the target, is tested on that text: each
// record is then read whole and tested here.)
#pragma once

#include <string>
#include <vector>

class TDataSet;
class TFilterTable;

// Whether the id is searched for the text: digits alone, at most 18.
bool IsQuickSearchNumber(const std::string& text);

// The names of the fields a quick search tests in the open dataset, sorted;
// with withId, the dataset's first field leads when the text is a whole
// number.
std::vector<std::string> QuickSearchFields(const TDataSet& table, const std::string& text, bool description,
                                           bool resolution, bool withId = false);

// Makes the view the quick search of the text in the fields on record set
// recordSet for the login id user (SetRecordSet): no sorts, one alternative
// per field, and SortOrFilter on when there is a field. A closed view scans
// as it opens, an open one at once.
void SetQuickSearch(TFilterTable& view, const std::string& text, const std::vector<std::string>& fields, int recordSet,
                    const std::string& user);
