// LAN Manager entry points. The network functions of "netapi32.dll" are reached through a table
// filled at run time, so that the program has no load-time dependency on that library and
// starts on systems whose library exports fewer (or other) functions. The start-up loads the
// library and looks the 177 names up; a name the library lacks leaves its slot null. The chat
// program calls none of them: for it the module only loads and releases the library.
//
// A caller uses a slot only when it is not null, cast to the signature and calling convention
// that the system's documentation gives for that name:
//   if (LmEntries[kLmNetApiBufferFree] != nullptr) ...
// The start-up and shut-down run on the main thread before other threads start and after they
// end; in between the table is only read.
#pragma once

#include <cstdint>
#include <string>

#include "korvo/platform/api.h"
#include "korvo/platform/library.h"

KORVO_API_BEGIN
namespace korvo {

// The names in table order, one X(name) each.
// clang-format off
#define KORVO_LM_NAMES(X) \
  X(NetUserAdd) \
  X(NetUserEnum) \
  X(NetUserGetInfo) \
  X(NetUserSetInfo) \
  X(NetUserDel) \
  X(NetUserGetGroups) \
  X(NetUserSetGroups) \
  X(NetUserGetLocalGroups) \
  X(NetUserModalsGet) \
  X(NetUserModalsSet) \
  X(NetUserChangePassword) \
  X(NetGroupAdd) \
  X(NetGroupAddUser) \
  X(NetGroupEnum) \
  X(NetGroupGetInfo) \
  X(NetGroupSetInfo) \
  X(NetGroupDel) \
  X(NetGroupDelUser) \
  X(NetGroupGetUsers) \
  X(NetGroupSetUsers) \
  X(NetLocalGroupAdd) \
  X(NetLocalGroupAddMember) \
  X(NetLocalGroupEnum) \
  X(NetLocalGroupGetInfo) \
  X(NetLocalGroupSetInfo) \
  X(NetLocalGroupDel) \
  X(NetLocalGroupDelMember) \
  X(NetLocalGroupGetMembers) \
  X(NetLocalGroupSetMembers) \
  X(NetLocalGroupAddMembers) \
  X(NetLocalGroupDelMembers) \
  X(NetQueryDisplayInformation) \
  X(NetGetDisplayInformationIndex) \
  X(NetAccessAdd) \
  X(NetAccessEnum) \
  X(NetAccessGetInfo) \
  X(NetAccessSetInfo) \
  X(NetAccessDel) \
  X(NetAccessGetUserPerms) \
  X(NetGetDCName) \
  X(NetGetAnyDCName) \
  X(I_NetLogonControl) \
  X(I_NetLogonControl2) \
  X(NetEnumerateTrustedDomains) \
  X(NetAlertRaise) \
  X(NetAlertRaiseEx) \
  X(NetShareAdd) \
  X(NetShareEnum) \
  X(NetShareEnumSticky) \
  X(NetShareGetInfo) \
  X(NetShareSetInfo) \
  X(NetShareDel) \
  X(NetShareDelSticky) \
  X(NetShareCheck) \
  X(NetSessionEnum) \
  X(NetSessionDel) \
  X(NetSessionGetInfo) \
  X(NetConnectionEnum) \
  X(NetFileClose) \
  X(NetFileEnum) \
  X(NetFileGetInfo) \
  X(NetMessageNameAdd) \
  X(NetMessageNameEnum) \
  X(NetMessageNameGetInfo) \
  X(NetMessageNameDel) \
  X(NetMessageBufferSend) \
  X(NetRemoteTOD) \
  X(NetRemoteComputerSupports) \
  X(NetReplGetInfo) \
  X(NetReplSetInfo) \
  X(NetReplExportDirAdd) \
  X(NetReplExportDirDel) \
  X(NetReplExportDirEnum) \
  X(NetReplExportDirGetInfo) \
  X(NetReplExportDirSetInfo) \
  X(NetReplExportDirLock) \
  X(NetReplExportDirUnlock) \
  X(NetReplImportDirAdd) \
  X(NetReplImportDirDel) \
  X(NetReplImportDirEnum) \
  X(NetReplImportDirGetInfo) \
  X(NetReplImportDirLock) \
  X(NetReplImportDirUnlock) \
  X(NetServerEnum) \
  X(NetServerEnumEx) \
  X(NetServerGetInfo) \
  X(NetServerSetInfo) \
  X(NetServerSetInfoCommandLine) \
  X(NetServerDiskEnum) \
  X(NetServerComputerNameAdd) \
  X(NetServerComputerNameDel) \
  X(NetServerTransportAdd) \
  X(NetServerTransportAddEx) \
  X(NetServerTransportDel) \
  X(NetServerTransportEnum) \
  X(SetServiceBits) \
  X(NetServiceControl) \
  X(NetServiceEnum) \
  X(NetServiceGetInfo) \
  X(NetServiceInstall) \
  X(NetUseAdd) \
  X(NetUseDel) \
  X(NetUseEnum) \
  X(NetUseGetInfo) \
  X(NetWkstaGetInfo) \
  X(NetWkstaSetInfo) \
  X(NetWkstaUserGetInfo) \
  X(NetWkstaUserSetInfo) \
  X(NetWkstaUserEnum) \
  X(NetWkstaTransportAdd) \
  X(NetWkstaTransportDel) \
  X(NetWkstaTransportEnum) \
  X(NetApiBufferAllocate) \
  X(NetApiBufferFree) \
  X(NetApiBufferReallocate) \
  X(NetApiBufferSize) \
  X(NetapipBufferAllocate) \
  X(NetConfigGet) \
  X(NetConfigGetAll) \
  X(NetConfigSet) \
  X(NetRegisterDomainNameChangeNotification) \
  X(NetUnregisterDomainNameChangeNotification) \
  X(NetStatisticsGet) \
  X(NetAuditClear) \
  X(NetAuditRead) \
  X(NetAuditWrite) \
  X(NetJoinDomain) \
  X(NetUnjoinDomain) \
  X(NetRenameMachineInDomain) \
  X(NetValidateName) \
  X(NetGetJoinInformation) \
  X(NetGetJoinableOUs) \
  X(NetErrorLogClear) \
  X(NetErrorLogRead) \
  X(NetErrorLogWrite) \
  X(NetScheduleJobAdd) \
  X(NetScheduleJobDel) \
  X(NetScheduleJobEnum) \
  X(NetScheduleJobGetInfo) \
  X(I_BrowserServerEnum) \
  X(I_BrowserServerEnumEx) \
  X(I_BrowserQueryOtherDomains) \
  X(I_BrowserResetNetlogonState) \
  X(I_BrowserSetNetlogonState) \
  X(I_BrowserQueryEmulatedDomains) \
  X(I_BrowserQueryStatistics) \
  X(I_BrowserResetStatistics) \
  X(I_BrowserServerEnumForXactsrv) \
  X(I_BrowserDebugTrace) \
  X(NetCharDevEnum) \
  X(NetCharDevGetInfo) \
  X(NetCharDevControl) \
  X(NetCharDevQEnum) \
  X(NetCharDevQGetInfo) \
  X(NetCharDevQSetInfo) \
  X(NetCharDevQPurge) \
  X(NetCharDevQPurgeSelf) \
  X(NetHandleGetInfo) \
  X(NetHandleSetInfo) \
  X(NetDfsAdd) \
  X(NetDfsAddStdRoot) \
  X(NetDfsRemoveStdRoot) \
  X(NetDfsAddFtRoot) \
  X(NetDfsRemoveFtRoot) \
  X(NetDfsRemoveFtRootForced) \
  X(NetDfsManagerInitialize) \
  X(NetDfsAddStdRootForced) \
  X(NetDfsGetDcAddress) \
  X(NetDfsSetDcAddress) \
  X(NetDfsRemove) \
  X(NetDfsEnum) \
  X(NetDfsGetInfo) \
  X(NetDfsSetInfo) \
  X(NetDfsGetClientInfo) \
  X(NetDfsSetClientInfo) \
  X(NetDfsMove) \
  X(NetDfsRename)
// clang-format on

// The slot of each name: kLmNetUserAdd is 0, kLmNetDfsRename is 176.
enum LmSlot : int32_t {
#define KORVO_LM_SLOT(name) kLm##name,
  KORVO_LM_NAMES(KORVO_LM_SLOT)
#undef KORVO_LM_SLOT
};

constexpr int32_t kLmEntryCount = 177;
#define KORVO_LM_ONE(name) +1
static_assert(0 KORVO_LM_NAMES(KORVO_LM_ONE) == kLmEntryCount, "one slot per name");
#undef KORVO_LM_ONE

// The name of each slot, in table order.
extern const char* const LmNames[kLmEntryCount];

// The library the start-up loads.
constexpr char kLmLibraryName[] = "netapi32.dll";

// The loaded library, or null.
extern PlatformLibrary LmLibrary;
// One address per name, null when the library does not export it or none is loaded.
extern PlatformProc LmEntries[kLmEntryCount];
// Each name the loaded library does not export, followed by CR LF, in table order; empty when
// no library is loaded.
extern std::string LmMissing;

// Empties LmMissing, then sets every slot to the library's export of its name. A found name
// counts 1; a missing one is appended to LmMissing with CR LF. A null library makes every slot
// null and appends nothing. Returns the count. Whatever goes wrong on the way gives 0, with
// every slot null and LmMissing empty, so that the table never disagrees with the result.
int32_t LmResolve(PlatformLibrary library);

// Loads "netapi32.dll" from the system's own directory into LmLibrary (releasing one held
// already) and fills the table from it; when it exports none of the names, or cannot be loaded,
// LmUnload. Nothing is reported, but memory refused on the way (reported as no routine here
// raises). A file of that name beside the program is never loaded.
void LmLoad();

// As LmLoad, for the named library, found where LoadLibraryA finds it (a path, or a bare name
// searched for from the program's directory on). Like LmLoad it raises nothing: memory refused
// on the way is reported, and the library counts as not loaded.
void LmLoadLibrary(const std::string& name);

// Releases LmLibrary when one is loaded and sets it to null; every slot null; LmMissing empty.
void LmUnload();

// Start-up: LmLoad. Shut-down: LmUnload. A repeated start does nothing; only the matching last
// stop acts.
void LmStart();
void LmStop();

}  // namespace korvo
KORVO_API_END
