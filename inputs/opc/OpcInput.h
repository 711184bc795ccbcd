// The OPC input worker that the OPC DA input and the OPC UA input share: it
// browses the server's whole address space, keeps the items whose
// identifier matches a line of the instance's filter, subscribes them in one
// group, reads the group once per pass and writes every reported value
// change into the store as <value prefix><instance>.<identifier with "." as
// "_">, with the item's quality. The two modules differ only in their
// settings and in the texts of TOpcInputStyle.
// Threads: DoWork and GetAllItems run on the worker thread; OnDataChange and
// WriteValue on the main thread, where they reach the store client under
// StoreClientMutex.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "inputs/opc/OpcWorker.h"
#include "platform/IniFile.h"

// Section "Read" of an OPC input's Config.INI, and its "Filter.TXT".
struct TOpcInputReadConfig {
  uint32_t IntervalMS = 1000;
  bool QualityGOOD = true;  // read; nothing depends on it
  std::string Filter;       // the whole text of "Filter.TXT"
};

struct TOpcInputStyle {
  std::string_view ModuleName;      // the client's session name
  std::string_view ActivateText;    // "]: Activeate OPC connection"
  std::string_view EnumerateText;   // "]: Enumerating OPC items"
  std::string_view ValuePrefix;     // "Input.OPC."
  // OPC UA: browse readable items only and log every item found with
  // "] Found Item: "; OPC DA: log "] Found item=" for items without a path.
  bool Ua;
};

class TOpcInputThread : public TOpcWorkerThread {
 public:
  // Appends the identifiers of all items below the browser's position, depth
  // first, each once: a branch already visited, and branches deeper than
  // MaxBrowseDepth, are not entered, so an address space with cycles or
  // with nodes under several parents cannot loop.
  void GetAllItems(platform::opc::TdOPCBrowser& ABrowser, std::vector<std::string>& AItemList);
  // Logs and writes each reported item (main thread).
  void OnDataChange(platform::opc::TdOPCDAClient* ASender, platform::opc::TdOPCItemList& AItemList) override;
  // Writes one item's current value with its quality; logs and swallows
  // every failure ("]: Exception="), a value of no store kind included.
  void WriteValue(const std::string& AName, const platform::opc::TdOPCItem& AItem);

  static constexpr int MaxBrowseDepth = 64;

 protected:
  TOpcInputThread(TWorkerClass AClass, std::string AInstanceName, TLogHandler* ALogHandler,
                  const TOpcInputStyle& AStyle);

  // Section "Read" of AIni and "Filter.TXT" into ARead; false when the
  // filter file is missing (the instance then waits for a configuration).
  bool LoadReadConfig(const platform::IniFile& AIni, TOpcInputReadConfig& ARead) const;
  // The loaded configuration's section "Read" (worker thread).
  virtual const TOpcInputReadConfig& ReadConfig() const = 0;
  uint32_t IntervalMS() const override { return ReadConfig().IntervalMS; }
  void DoWork() override;

 private:
  void Reinitialise();
  void CollectItems(platform::opc::TdOPCBrowser& ABrowser, std::vector<std::string>& AItemList,
                    std::unordered_set<std::string>& AVisited, int ADepth);
  // Runs AWrite on the store client under its mutex; nothing once it is gone.
  template <class TWrite>
  void WriteStore(TWrite&& AWrite);

  const TOpcInputStyle& FStyle;
};
