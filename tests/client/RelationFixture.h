// The fixture of the relation tests: LogRel rows stored as they stand (no
// mirror, so corrupt data too), pairs of parent and peer rows, and the rows
// read back. The tree window and the data module are freed after each test.
#pragma once

#include "ClientFixture.h"

#include "client/RelationTree.h"
#include "requests/WorkData.h"

#include <set>
#include <tuple>

using TRow = std::tuple<int64_t, int, int64_t>;   // _ID, _Relation, _OTHER_ID

class RelationFixture : public ClientFixture {
 protected:
  void TearDown() override {
    FreeDetailTreeForm();
    FreeWorkData();
    ClientFixture::TearDown();
  }
  void AddRow(int64_t id, int kind, int64_t other) {
    Db().ExecSQL("INSERT INTO " + QuoteIdent(tblLogRel) + " (" + QuoteIdent(fldID) + ", " + QuoteIdent(fldRelation) +
                     ", " + QuoteIdent(fldOtherID) + ") VALUES (?, ?, ?)",
                 {TValue(id), TValue(int64_t(kind)), TValue(other)});
  }
  // parent becomes the parent of id, both rows.
  void AddParent(int64_t id, int64_t parent) {
    AddRow(id, rkParent, parent);
    AddRow(parent, rkChild, id);
  }
  void AddPeer(int64_t a, int64_t b) {
    AddRow(a, rkPeer, b);
    AddRow(b, rkPeer, a);
  }
  std::set<TRow> Rows() {
    TTable table(&Db());
    table.SetTableName(tblLogRel);
    table.Open();
    std::set<TRow> rows;
    for (table.First(); !table.Eof(); table.Next())
      rows.emplace(table.FieldByName(fldID).AsInteger(), int(table.FieldByName(fldRelation).AsInteger()),
                   table.FieldByName(fldOtherID).AsInteger());
    return rows;
  }
};
