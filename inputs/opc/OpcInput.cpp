// The OPC input worker's pass, enumeration and value mapping. DoWork and the
// enumeration run on the worker thread, OnDataChange and WriteValue on the
// main thread.
#include "inputs/opc/OpcInput.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <mutex>
#include <utility>

#include "common/UnitProject.h"
#include "common/UnitTools.h"
#include "inputs/opc/FileMask.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/Text.h"

using platform::opc::TdOPCBrowser;
using platform::opc::TdOPCDAClient;
using platform::opc::TdOPCItem;
using platform::opc::TdOPCItemList;
using platform::opc::TOpcValue;
namespace VarType = platform::opc::VarType;

// AStyle is kept by reference and must outlive the worker; only its ModuleName is copied, for the
// client's session name.
TOpcInputThread::TOpcInputThread(TWorkerClass AClass, std::string AInstanceName, TLogHandler* ALogHandler,
                                 const TOpcInputStyle& AStyle)
    : TOpcWorkerThread(WorkerTraits(AClass), std::move(AInstanceName), ALogHandler, std::string(AStyle.ModuleName)),
      FStyle(AStyle) {}

// Existence is tested apart from reading, so a missing filter gives false while one that exists
// but cannot be read raises. Without the file ARead.Filter stays as it was, and the "Read" section
// is loaded all the same.
bool TOpcInputThread::LoadReadConfig(const platform::IniFile& AIni, TOpcInputReadConfig& ARead) const {
  const std::filesystem::path filterFile = InstanceDir() / "Filter.TXT";
  const bool found = std::filesystem::exists(filterFile);
  if (found) {
    const auto bytes = platform::ReadSettingsFile(filterFile);
    if (!bytes) throw platform::Exception("Cannot read " + filterFile.string());
    ARead.Filter = platform::DecodeText(*bytes);
  }
  ARead.IntervalMS = ReadIntervalMS(AIni, "Read");
  ARead.QualityGOOD = AIni.ReadBool("Read", "QualityGOOD", true);
  return found;
}

// A pass either re-initialises or reads, never both, so new items get their first synchronous read
// in a later pass.
void TOpcInputThread::DoWork() {
  if (ReInit) {
    Reinitialise();
    return;
  }
  // False accepts a missing group: when no item matched the filter none was created, and the pass
  // ends quietly instead of browsing the server again each time.
  if (!ReadyForWork(false)) return;
  // Values reach the store through the data-change event; this read only
  // finds items that went bad.
  const auto items = OpcGroup->ItemList();
  OpcGroup->SyncRead(*items);
  items->CheckForErrors("Error");
}

// Rebuilds the subscription in a fixed order: drop the old group, activate the connection, browse,
// parse the filter, add the matching items. An exception that gets out of these steps sets ReInit
// again and goes on to the caller.
void TOpcInputThread::Reinitialise() {
  // Cleared first, so that a disconnect reported while this runs asks for
  // the next re-initialisation instead of being lost.
  ReInit = false;
  try {
    LogExecute("]: Re init");
    // Also leaves OpcGroup null, which is what makes the first matching item below create a new
    // group.
    FreeGroup();
    LogExecute(FStyle.ActivateText);
    OpcConnection->SetActive(true);
    LogExecute(FStyle.EnumerateText);
    std::vector<std::string> identifiers;
    // GetAllItems starts wherever the browser stands, and an earlier browse that failed may have
    // left it deep in a branch.
    OpcConnection->Browser().MoveToRoot();
    GetAllItems(OpcConnection->Browser(), identifiers);

    std::vector<std::string> lines = platform::SplitLines(ReadConfig().Filter);
    // All masks are parsed before an item is tested, so one malformed line raises before anything
    // is subscribed. Masks and lines share their indexes, which lets the log name the matching
    // line.
    std::vector<TFileMask> masks;
    masks.reserve(lines.size());
    for (const auto& line : lines) masks.emplace_back(line);

    for (const auto& identifier : identifiers) {
      // The first matching line wins. With the lines "Plant.*" and "*.Temp", the identifier
      // "Line1.temp" fails mask 0 and fits mask 1, since ASCII case is ignored, so match ends at
      // 1; a value of 2 would mean no match. An empty line matches nothing.
      size_t match = 0;
      while (match < masks.size() && !masks[match].Matches(identifier)) ++match;
      if (match == masks.size()) {
        LogExecute("]: Item=" + identifier + " - Not matched, ignore!");
        continue;
      }
      LogExecute("]: Item=" + identifier + " Matching filter=" + lines[match]);
      if (OpcGroup == nullptr) CreateGroup();
      // Caught per item, so that one refused item is logged and the rest are still added; the
      // outer handler would start the whole re-initialisation again.
      try {
        OpcGroup->AddItem(identifier);
      } catch (const std::exception& e) {
        LogExecute(std::string("]: Exception=") + e.what());
      }
    }
  } catch (...) {
    // Tried again in the next pass.
    ReInit = true;
    throw;
  }
}

// Identifiers already in the list count as visited, so a second call with the same list does not
// append them twice.
void TOpcInputThread::GetAllItems(TdOPCBrowser& ABrowser, std::vector<std::string>& AItemList) {
  std::unordered_set<std::string> visited;
  for (const auto& identifier : AItemList) visited.insert("I" + identifier);
  CollectItems(ABrowser, AItemList, visited, 0);
}

// Expects the browser at the branch to list and leaves it there on normal return, since each
// successful MoveDown is paired with a MoveUp. An exception skips the MoveUp.
void TOpcInputThread::CollectItems(TdOPCBrowser& ABrowser, std::vector<std::string>& AItemList,
                                   std::unordered_set<std::string>& AVisited, int ADepth) {
  if (FStyle.Ua) {
    // The filter belongs to the browser and this runs again on every level, hence the search
    // before adding.
    auto& filter = ABrowser.AccessRightsFilter;
    if (std::find(filter.begin(), filter.end(), "readable") == filter.end()) filter.push_back("readable");
  }
  ABrowser.Browse();
  // A copy, because the recursive calls below browse with the same browser while this loop is
  // still running.
  const auto entries = ABrowser.Items;
  const std::string label = Label("GetAllItems");
  for (const auto& entry : entries) {
    if (entry.IsItem) {
      // Path "Plant.Line1" and name "Temp" give "Plant.Line1.Temp"; without a path the name stands
      // alone, with no leading dot.
      const std::string identifier = entry.ItemPath.empty() ? entry.ItemName : entry.ItemPath + "." + entry.ItemName;
      // "I" and "B" keep items and branches apart in the one set.
      if (!AVisited.insert("I" + identifier).second) continue;
      if (!FStyle.Ua && entry.ItemPath.empty()) Log(label + "] Found item=" + entry.ItemName);
      AItemList.push_back(identifier);
      if (FStyle.Ua) Log(label + "] Found Item: " + identifier);
      continue;
    }
    // The start level is 0. At level 63 the test 64 > 64 is false and the branch is entered; at
    // level 64 its branches are skipped, though its items are still collected.
    if (ADepth + 1 > MaxBrowseDepth) continue;
    // A branch without a Position cannot be recognised again, so for those only the depth limit
    // ends a cycle.
    if (!entry.Position.empty() && !AVisited.insert("B" + entry.Position).second) continue;
    if (!ABrowser.MoveDown(entry)) continue;
    CollectItems(ABrowser, AItemList, AVisited, ADepth + 1);
    ABrowser.MoveUp();
  }
}

void TOpcInputThread::OnDataChange(TdOPCDAClient*, TdOPCItemList& AItemList) {
  const std::string label = Label("OnDataChange");
  for (const TdOPCItem* item : AItemList) {
    const std::string name = item->Name();
    Log(label + "] Item=" + name + "; Access path=" + item->AccessPath() + "; Value=" + item->ValueStr());
    WriteValue(name, *item);
  }
}

// The lock covers both the null test and the write, so code that takes the same mutex cannot
// remove the client between them.
template <class TWrite>
void TOpcInputThread::WriteStore(TWrite&& AWrite) {
  std::lock_guard<std::mutex> lock(StoreClientMutex);
  if (StoreClient) AWrite(*StoreClient);
}

void TOpcInputThread::WriteValue(const std::string& AName, const TdOPCItem& AItem) {
  const std::string label = Label("WriteValue");
  try {
    std::string name = AName;
    // Only the identifier's dots are replaced. For instance "A" and prefix "Input.OpcUA.", the
    // item "Plant.Line1.Temp" becomes "Input.OpcUA.A.Plant_Line1_Temp".
    for (char& c : name) {
      if (c == '.') c = '_';
    }
    const std::string variable = std::string(FStyle.ValuePrefix) + InstanceName + "." + name;
    const TOpcValue value = AItem.Value();
    // The item's own quality: a value the server marks bad or uncertain must
    // not reach the store as good.
    const uint16_t quality = AItem.Quality();
    const int64_t now = GetUnixTime();
    const uint16_t type = value.VarType();
    const std::string head = label + "]: Field=" + variable + " Type=" + std::to_string(type);
    switch (type) {
      case VarType::Smallint:
      case VarType::Integer:
      case VarType::ShortInt:
      case VarType::Byte:
      case VarType::Word:
      case VarType::LongWord:
      case VarType::Int64:
      case VarType::UInt64: {
        // An unsigned value above the signed range raises here instead of
        // arriving as a wrong number.
        const int64_t v = value.AsInt64();
        Log(head + " Integer.Value=" + std::to_string(v));
        WriteStore([&](TStoreClient& AClient) { AClient.WriteInt(variable, v, quality, now); });
        break;
      }
      case VarType::Single:
      case VarType::Double:
      case VarType::Currency: {
        const double v = value.AsDouble();
        Log(head + " Float.Value=" + FloatToStrDot(v));
        WriteStore([&](TStoreClient& AClient) { AClient.WriteFloat(variable, v, quality, now); });
        break;
      }
      case VarType::OleStr:
      case VarType::String:
      case VarType::UString: {
        const std::string v = value.AsString();
        Log(head + " String.Value=" + v);
        // A text the store line cannot carry (CR LF inside) is said to be
        // lost here; the store client itself has no log in these modules.
        const std::string refusal = TStoreClient::WriteRefusal(variable, "S", v, quality, now);
        if (!refusal.empty()) {
          Log(label + "]: Value not written; Variable=" + variable + "; " + refusal);
          break;
        }
        WriteStore([&](TStoreClient& AClient) { AClient.WriteStr(variable, v, quality, now); });
        break;
      }
      case VarType::Boolean: {
        const bool v = value.AsBoolean();
        // The log shows true as -1, while the store receives the bool itself.
        Log(head + std::string(" Boolean.Value=") + (v ? "-1" : "0"));
        WriteStore([&](TStoreClient& AClient) { AClient.WriteBit(variable, v, quality, now); });
        break;
      }
      default:
        Log(head + " (Unknown type!)");
        break;
    }
  } catch (const std::exception& e) {
    Log(label + "]: Exception=" + e.what());
  }
}
