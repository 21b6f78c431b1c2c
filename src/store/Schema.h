#pragma once
// Creation texts of the schema, shared by the data module and the components that
// repeat a create-if-missing before using their table.
#include <SQLiteCpp/SQLiteCpp.h>

#include <string>
#include <vector>

namespace qv::schema {

extern const char* const kAuditColumns;
std::string CreateUsers(bool ifNotExists);
std::string CreateIdentificationSociete(bool ifNotExists);
std::string CreateAccountsDesactives(bool ifNotExists);
extern const char* const kCardTest;
// The three export marks of a line as one text: blank (spaces or nothing) exactly when the
// line was never exported. The never-exported filter is this text = '', word for word the
// condition of the partial index idx_ecritures_a_exporter, so that the index serves it.
extern const char* const kMarquesExport;
std::string CardModificationTrigger();
std::string CardDeletionTrigger();
// The log text that held the last report's point before T_RAPPORT_SYNC kept it.
extern const char* const kMarqueRapportJournal;

// The unique rule on owners' addresses without regard to case or surrounding blanks
// (T_PROPRIETAIRES_COMPTES must exist). Not laid while two owners share an address: the
// pairs to merge come back instead ("#1 <a@x.test> et #2 <A@X.test>"), empty otherwise.
std::vector<std::string> UniciteEmailProprietaires(SQLite::Database& ADb);

} // namespace qv::schema
