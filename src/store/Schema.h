#pragma once
// Creation texts of the schema, shared by the data module and the components that
// repeat a create-if-missing before using their table.
#include <string>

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

} // namespace qv::schema
