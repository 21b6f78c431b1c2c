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
std::string CardModificationTrigger();
std::string CardDeletionTrigger();
// The log text that held the last report's point before T_RAPPORT_SYNC kept it.
extern const char* const kMarqueRapportJournal;

} // namespace qv::schema
