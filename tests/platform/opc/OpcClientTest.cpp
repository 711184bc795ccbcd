// The OPC client facade: against the node-opcua server (OPC UA), the OPC DA
// stand-in and the simulated server. Events are checked for the thread they
// arrive on: data change, shutdown and log on the main thread (served here
// with CheckSynchronize), connect and disconnect on the activating thread or,
// after a lost connection, on the main thread.
#include "platform/opc/OpcClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/Thread.h"
#include "platform/opc/SimServer.h"
#include "platform/opc/UaCodec.h"
#include "tests/platform/opc/OpcUaTestServer.h"
#include "tests/platform/opc/ScriptedUaServer.h"

namespace {

using namespace platform::opc;
using namespace std::chrono_literals;

// Serves the main-thread queue until `pred` holds.
bool Pump(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 15s) {
  // A steady clock keeps the limit independent of changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Handlers run inside this call, so the state that the predicate looks at can change here. The
    // short slice makes the loop test the predicate and the deadline again even when nothing is
    // queued. Call this from the main thread only, since CheckSynchronize raises elsewhere.
    platform::CheckSynchronize(10ms);
  }
  return true;
}

// Runs `fn` on a worker thread while the main thread serves its queue.
void OnWorker(const std::function<void()>& fn) {
  // Carries the function in and its exception out; both fields are touched by one thread at a
  // time, because the caller reads Error after WaitFor.
  struct Worker : platform::Thread {
    std::function<void()> Fn;
    std::exception_ptr Error;
    void Execute() override {
      try {
        Fn();
      } catch (...) {
        // Kept so that the caller can rethrow it; an exception leaving Execute would otherwise
        // stay inside the thread object and the test would pass unnoticed.
        Error = std::current_exception();
      }
    }
  } worker;
  worker.Fn = fn;
  worker.Start();
  // On the main thread this wait also serves the queue, so the function may make synchronized
  // calls without a deadlock.
  worker.WaitFor();
  if (worker.Error) std::rethrow_exception(worker.Error);
}

// Records every event with the thread it came on.
struct Recorder {
  // Bound before the client goes: its destructor's deactivation still reports.
  void Bind(TdOPCDAClient& c) {
    // The handlers capture this, so the recorder must outlive the client. The tests declare it
    // before the client, which makes the client go first.
    c.OnDataChange = [this](TdOPCDAClient*, TdOPCItemList& items) {
      std::lock_guard<std::mutex> lock(Mutex);
      for (TdOPCItem* i : items) {
        Lines.push_back("change " + i->Name() + "=" + i->ValueStr());
        // Holds the latest value per item, while Lines keeps the full sequence of events.
        Changes[i->Name()] = i->ValueStr();
      }
      // Once false, the flag stays false, so a single event on a wrong thread is still visible at
      // the end of the test.
      AllOnMain = AllOnMain && platform::IsMainThread();
    };
    c.OnServerShutdown = [this](TdOPCDAClient*, const std::string& reason) {
      std::lock_guard<std::mutex> lock(Mutex);
      Lines.push_back("shutdown " + reason);
      AllOnMain = AllOnMain && platform::IsMainThread();
    };
    c.OnConnect = [this](TdOPCDAClient*) {
      std::lock_guard<std::mutex> lock(Mutex);
      // Connect and disconnect may come on either kind of thread, so the thread goes into the line
      // instead of into AllOnMain.
      Lines.push_back(std::string("connect ") + (platform::IsMainThread() ? "main" : "worker"));
    };
    c.OnDisconnect = [this](TdOPCDAClient*) {
      std::lock_guard<std::mutex> lock(Mutex);
      Lines.push_back(std::string("disconnect ") + (platform::IsMainThread() ? "main" : "worker"));
    };
    c.OnLog = [this](TdOPCDAClient*, const TdOPCLogMsg& msg) {
      std::lock_guard<std::mutex> lock(Mutex);
      Lines.push_back("log " + msg.Msg + " (" + msg.Detail + ")");
    };
    c.OnError = [this](TdOPCDAClient*, const std::string& text, bool& raise) {
      std::lock_guard<std::mutex> lock(Mutex);
      Lines.push_back("error " + text);
      // With raise set, the failing operation throws; with it cleared, the operation returns and
      // leaves its errors on the items.
      raise = !SuppressErrors;
    };
  }
  std::vector<std::string> Snapshot() {
    // Returns a copy made under the lock, so callers can search or compare it while further events
    // arrive.
    std::lock_guard<std::mutex> lock(Mutex);
    return Lines;
  }
  bool Has(const std::string& line) {
    // Takes no lock here because Snapshot does, and std::mutex must not be locked twice by the
    // same thread.
    const auto lines = Snapshot();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  std::string Change(const std::string& name) {
    std::lock_guard<std::mutex> lock(Mutex);
    const auto it = Changes.find(name);
    // Gives an empty string for an item that has not changed yet, so a wait on this should look
    // for a value that is not empty.
    return it == Changes.end() ? "" : it->second;
  }
  std::mutex Mutex;
  std::vector<std::string> Lines;
  std::map<std::string, std::string> Changes;
  bool AllOnMain = true;
  bool SuppressErrors = false;
};

// Every item identifier below the browser's position, depth first, as the
// input modules collect them.
void GetAllItems(TdOPCBrowser& browser, std::vector<std::string>& ids) {
  browser.Browse();
  // A copy, because the recursion below browses with the same browser object and would replace the
  // list during the loop.
  const auto entries = browser.Items;
  for (const auto& e : entries) {
    if (e.IsItem) {
      // A path "A.B" and a name "C" give "A.B.C"; with an empty path the name is the full
      // identifier.
      ids.push_back(e.ItemPath.empty() ? e.ItemName : e.ItemPath + "." + e.ItemName);
    } else if (browser.MoveDown(e)) {
      // MoveUp belongs to a successful MoveDown only. This pairing brings the browser back to its
      // starting position after the walk. No visited nodes are remembered here, so the end of a
      // walk through a cyclic tree depends on the browser.
      GetAllItems(browser, ids);
      browser.MoveUp();
    }
  }
}

bool Contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

TEST(OpcClientUa, ActivatesOnTheWorkerAndDeliversDataChangesOnTheMainThread) {
  auto& server = opctest::SharedServer();
  Recorder events;
  TdOPCDAClient client;
  events.Bind(client);
  client.ServerName = server.Url();
  client.ModuleName = "InputOpcUa";
  client.InstanceName = "Line1";
  TdOPCGroup* group = nullptr;
  // Activation happens on a worker, so the connect event has to be reported there, while the later
  // data changes must still arrive on the main thread.
  OnWorker([&] {
    client.SetActive(true);
    group = client.AddGroup("group0");
    group->AddItem("ns=1;s=Write.Int32");
    group->AddItem("ns=1;s=Write.String");
    EXPECT_THROW(group->AddItem("ns=1;s=NoSuchNode"), EOpcError);
    EXPECT_THROW(group->AddItem("not a node id"), platform::Exception);
  });
  EXPECT_EQ(events.Snapshot().at(0), "connect worker");
  EXPECT_TRUE(group->IsActive());
  // Four items were requested; the two that raised must not remain in the group.
  EXPECT_EQ(group->ItemCount(), 2u);
  EXPECT_EQ(group->UpdateRate, 1000);
  server.Command("set ns=1;s=Write.Int32 4711");
  server.Command("set ns=1;s=Write.String Hallo Welt");
  // Waits for the value and not for a number of events, since the initial value may arrive as a
  // change of its own before the new one.
  ASSERT_TRUE(Pump([&] { return events.Change("ns=1;s=Write.Int32") == "4711"; }));
  ASSERT_TRUE(Pump([&] { return events.Change("ns=1;s=Write.String") == "Hallo Welt"; }));
  EXPECT_TRUE(events.AllOnMain);
  EXPECT_EQ(group->Item(0)->Value().VarType(), VarType::Integer);
  EXPECT_EQ(group->Item(1)->Value().VarType(), VarType::UString);

  OnWorker([&] {
    auto list = group->ItemList();
    group->SyncRead(*list);
    list->CheckForErrors("Error");
    EXPECT_EQ((*list)[0]->Value().AsInt64(), 4711);
    // Deactivating on the worker makes the disconnect event arrive there as well, and it must be
    // the last event recorded.
    client.SetActive(false);
  });
  EXPECT_EQ(events.Snapshot().back(), "disconnect worker");
  EXPECT_FALSE(group->IsActive());
}

TEST(OpcClientUa, ReadsEveryTypeAsTheVariantTypesTheModulesMap) {
  auto& server = opctest::SharedServer();
  TdOPCDAClient client;
  client.ServerName = server.Url();
  client.SetActive(true);
  TdOPCGroup* group = client.AddGroup("group0");
  // The order of the rows matters: row i becomes item i of the group, and the checks at the end
  // use fixed positions. A new row belongs at the end.
  const std::vector<std::pair<std::string, uint16_t>> types = {
      {"Boolean", 11}, {"SByte", 16}, {"Byte", 17},   {"Int16", 2},   {"UInt16", 18},    {"Int32", 3},
      {"UInt32", 19},  {"Int64", 20}, {"UInt64", 21}, {"Float", 4},   {"Double", 5},     {"String", 258},
      {"DateTime", 7}, {"ByteString", VarType::Unknown}, {"LocalizedText", VarType::Unknown},
      {"Int32Array", VarType::Array | VarType::Integer}};
  for (const auto& [name, type] : types) group->AddItem("ns=1;s=Types." + name);
  auto list = group->ItemList();
  group->SyncRead(*list);
  list->CheckForErrors("Error");
  for (size_t i = 0; i < types.size(); ++i) {
    SCOPED_TRACE(types[i].first);
    EXPECT_EQ((*list)[i]->Value().VarType(), types[i].second);
    EXPECT_EQ((*list)[i]->Quality(), 192);
  }
  EXPECT_EQ((*list)[0]->ValueStr(), "True");
  // The largest Int64, 2^63 - 1, shows that the text is not made by way of a double, which would
  // round it to 9223372036854775808.
  EXPECT_EQ((*list)[7]->ValueStr(), "9223372036854775807");
  EXPECT_EQ((*list)[10]->ValueStr(), "-22500000000");
  EXPECT_EQ((*list)[12]->ValueStr(), "2024-02-29 12:34:56.789");
  // The variant type of this item is Unknown, yet its text must still be readable.
  EXPECT_EQ((*list)[14]->ValueStr(), "Temperatur");
  EXPECT_EQ((*list)[15]->ValueStr(), "[1, -2, 3]");
}

TEST(OpcClientUa, WritesConvertToTheNodesTypeAndFailPerItem) {
  auto& server = opctest::SharedServer();
  TdOPCDAClient client;
  client.ServerName = server.Url();
  client.SetActive(true);
  TdOPCGroup* group = client.AddGroup("group0");
  for (const char* id : {"ns=1;s=Write.Int32", "ns=1;s=Write.Double", "ns=1;s=Write.String", "ns=1;s=Write.Boolean"}) {
    group->AddItem(id);
  }
  // The wanted values deliberately differ in type from the first three nodes: text for an Int32,
  // an integer for a Double and a real for a String.
  auto list = group->ItemList();
  list->Find("ns=1;s=Write.Int32")->SetWantedValue(TOpcValue::Text("42"));
  list->Find("ns=1;s=Write.Double")->SetWantedValue(TOpcValue::Int(3));
  list->Find("ns=1;s=Write.String")->SetWantedValue(TOpcValue::Real(2.5));
  list->Find("ns=1;s=Write.Boolean")->SetWantedValue(TOpcValue::Bool(true));
  // Not an item of the list: the value goes nowhere.
  list->Find("ns=1;s=write.int32")->SetWantedValue(TOpcValue::Int(1));
  group->SyncWrite(*list);
  list->CheckForErrors("Error");
  // Reads the values back from the server, so the texts below show what was stored and not what
  // was asked for.
  group->SyncRead(*list);
  EXPECT_EQ((*list)[0]->ValueStr(), "42");
  EXPECT_EQ((*list)[1]->ValueStr(), "3");
  EXPECT_EQ((*list)[2]->ValueStr(), "2.5");
  EXPECT_EQ((*list)[3]->ValueStr(), "True");

  // The read-only item fails on its own; an item without a wanted value is
  // sent empty and refused; a text that is no number fails before sending.
  TdOPCGroup* second = client.AddGroup("group1");
  second->AddItem("ns=1;s=Write.ReadOnly");
  second->AddItem("ns=1;s=Write.Int32");
  auto items = second->ItemList();
  items->Find("ns=1;s=Write.ReadOnly")->SetWantedValue(TOpcValue::Int(9));
  // Does not raise for a refused item; each result is left on its item, and CheckForErrors turns
  // them into an exception.
  second->SyncWrite(*items);
  EXPECT_NE((*items)[0]->ErrorText().find("BadNotWritable"), std::string::npos);
  EXPECT_NE((*items)[1]->Error(), 0u);
  try {
    items->CheckForErrors("Error");
    FAIL() << "no error raised";
  } catch (const EOpcError& e) {
    // Both items failed, and the message begins with the first of them, in the form prefix, item
    // name, error text.
    EXPECT_TRUE(std::string(e.what()).starts_with("Error: ns=1;s=Write.ReadOnly: BadNotWritable")) << e.what();
  }
  items->Find("ns=1;s=Write.ReadOnly")->SetWantedValue(TOpcValue::Int(1));
  items->Find("ns=1;s=Write.Int32")->SetWantedValue(TOpcValue::Text("zwölf"));
  second->SyncWrite(*items);
  // The error quotes the text that could not be converted, so a user can find the wrong input.
  EXPECT_NE((*items)[1]->ErrorText().find("zwölf"), std::string::npos);
}

TEST(OpcClientUa, BrowsesTheTreeWithTheReadableFilterAndSurvivesACycle) {
  opctest::OpcUaTestServer server(opctest::ServerOptions{150, true, 0});
  TdOPCDAClient client;
  client.ServerName = server.Url();
  // With at most 100 references per reply, the Bulk folder, whose names run up to V00149, has to
  // be fetched in more than one page.
  client.BrowseMaxReferences = 100;
  client.SetActive(true);
  TdOPCBrowser& browser = client.Browser();
  browser.AccessRightsFilter.push_back("readable");
  std::vector<std::string> ids;
  GetAllItems(browser, ids);
  EXPECT_TRUE(Contains(ids, "ns=1;s=Plant.Area1.Line1.Temp"));
  EXPECT_TRUE(Contains(ids, "ns=1;s=Cycle.Inner.Value"));
  EXPECT_TRUE(Contains(ids, "ns=1;s=Bulk.V00149"));
  EXPECT_TRUE(Contains(ids, "i=2256"));  // the server's own variables count too
  EXPECT_FALSE(Contains(ids, "ns=1;s=Types.Secret"));
  // Depth first: the line's value comes before the area's.
  const auto pos = [&](const std::string& s) { return std::find(ids.begin(), ids.end(), s) - ids.begin(); };
  EXPECT_LT(pos("ns=1;s=Plant.Area1.Line1.Temp"), pos("ns=1;s=Plant.Area1.Level"));

  // The filter and the position belong to the browser and persist between walks, and GetAllItems
  // appends to its list, so all three are reset before the second walk.
  browser.AccessRightsFilter.clear();
  browser.MoveToRoot();
  ids.clear();
  GetAllItems(browser, ids);
  EXPECT_TRUE(Contains(ids, "ns=1;s=Types.Secret"));
}

TEST(OpcClientUa, UserNameLoginThroughTheConnectionParameters) {
  opctest::OpcUaTestServer server(opctest::ServerOptions{0, false, 0});
  Recorder events;
  TdOPCDAClient client;
  events.Bind(client);
  client.ServerName = server.Url();
  // Mode "1" logs in with the user name and password; mode "0", used further down, is the
  // anonymous login.
  client.ConnectionParams = {{"ua-usermode", "1"}, {"ua-user", opctest::TestUser}, {"ua-pass", "wrong"}};
  try {
    client.SetActive(true);
    FAIL() << "wrong password accepted";
  } catch (const EOpcError& e) {
    EXPECT_NE(std::string(e.what()).find("BadUserAccessDenied"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(client.Active());
  EXPECT_TRUE(events.Snapshot().empty());  // no connect event for a failed activation
  // The same client is used again: a failed activation must leave it inactive but ready for
  // another attempt with new parameters.
  client.ConnectionParams["ua-pass"] = opctest::TestPassword;
  client.SetActive(true);
  EXPECT_TRUE(client.Active());
  // Changed while connected, the parameters take effect at the next activation, so the client is
  // first deactivated and then refused.
  client.ConnectionParams = {{"ua-usermode", "0"}, {"ua-user", ""}, {"ua-pass", ""}};
  client.SetActive(false);
  EXPECT_THROW(client.SetActive(true), EOpcError);  // anonymous is off here
}

TEST(OpcClientUa, KilledServerDeactivatesTheClientAndANewActivationWorks) {
  opctest::OpcUaTestServer server;
  Recorder events;
  TdOPCDAClient client;
  events.Bind(client);
  client.ServerName = server.Url();
  client.SetActive(true);
  TdOPCGroup* group = client.AddGroup("group0");
  group->AddItem("ns=1;s=Write.Int32");
  server.Kill();
  ASSERT_TRUE(Pump([&] { return !client.Active(); }));
  // The whole list is compared, so a second disconnect or any other extra event fails the test.
  // The disconnect is reported on the main thread because the client deactivated itself while the
  // queue was served.
  EXPECT_EQ(events.Snapshot(), (std::vector<std::string>{"connect main", "disconnect main"}));
  EXPECT_FALSE(group->IsActive());
  server.Restart();
  client.SetActive(true);  // the group and its item come back
  EXPECT_TRUE(group->IsActive());
  auto list = group->ItemList();
  // A read shows that the item is registered with the restarted server, which the active flag
  // alone would not prove.
  group->SyncRead(*list);
  list->CheckForErrors("Error");
}

TEST(OpcClientUa, MalformedMessageDeactivatesTheClientAndANewActivationWorks) {
  using opctest::ScriptedUaServer;
  ScriptedUaServer server;
  Recorder events;
  TdOPCDAClient client;
  events.Bind(client);
  client.LogLevel = 1;
  client.ServerName = server.Url();
  client.SetActive(true);
  // A data change for the server-state watch holding 300 DataValues of
  // 3,000 Null elements each: 1.8 KB meant to become 94 MB.
  ScriptedUaServer::Request publish;
  // The data change has to answer a publish request of the client, so the test first waits for one
  // and then replies with its RequestId.
  ASSERT_TRUE(server.Take(publish, 826, 5000));
  server.Send(publish.RequestId,
              ScriptedUaServer::PublishResponse(ScriptedUaServer::SubscriptionId, 1, {{1, ScriptedUaServer::NestedNullArrays(300, 3000)}}));
  // At 128 decoded bytes per message byte, a message of 1.8 KB may grow to about 230 KB, far less
  // than the 94 MB asked for. The client refuses it and gives up the connection.
  ASSERT_TRUE(Pump([&] { return !client.Active(); }));
  EXPECT_EQ(events.Snapshot(),
            (std::vector<std::string>{
                "connect main",
                "log Message from the server refused (Malformed message: decodes to more than 128 bytes per message byte)",
                "disconnect main"}));
  client.SetActive(true);  // what the module's next pass does
  EXPECT_TRUE(client.Active());
  // The first connection is not reused after the refused message; the new activation opens a
  // second one.
  EXPECT_EQ(server.Connections(), 2);
}

// A server that answers every BrowseNext with a new continuation point and
// no reference would keep a browse (and a module's item collection) going
// for ever; one that slips in a reference now and then, nearly so. The
// browse gives up with its error, releases the server's last point, and the
// connection serves the next browse.
TEST(OpcClientUa, BrowseGivesUpOnEndlessEmptyPagesAndTheConnectionStaysUsable) {
  using opctest::ScriptedUaServer;
  constexpr uint32_t IdBrowse = 527, IdBrowseNext = 533;
  struct Case {
    const char* Name;
    bool ReferenceOnOddPages;
    size_t Asked;  // BrowseNext calls until the 101st empty page
    const char* Released;
  };
  // The first Browse reply is empty page 1, so 100 empty BrowseNext pages make 101. With a
  // reference on odd pages, pages 2, 4 and so on up to 200 add the other 100 empty ones. A
  // reference therefore does not restart the count. Page n hands out point "cpn", hence cp100 and
  // cp200.
  const Case cases[] = {
      {"every page empty", false, 100, "cp100"},
      {"a reference on every other page", true, 200, "cp200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptedUaServer server;
    TdOPCDAClient client;
    client.ServerName = server.Url();
    client.SetActive(true);

    // The server's side; past its deadline (a browse that never ends) it
    // drops the connection, which ends the browse with another error.
    std::atomic<bool> done{false};
    // Filled by the serving thread without a lock; the test may read them only after the join.
    std::vector<std::string> asked, released;
    std::thread serve([&] {
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      int browses = 0, handed = 0;
      while (!done) {
        if (std::chrono::steady_clock::now() > deadline) {
          ADD_FAILURE() << "the browse did not end";
          server.Drop();
          return;
        }
        ScriptedUaServer::Request request;
        // The short wait lets the loop look at the done flag and the deadline again while no
        // request comes.
        if (!server.Take(request, 0, 100)) continue;
        if (request.ServiceId == IdBrowse) {
          // The first Browse starts the endless chain with cp0. A later one gets a single
          // reference and an empty continuation point, which ends that browse at once.
          server.Send(request.RequestId, ++browses == 1
                                             ? ScriptedUaServer::BrowseResponse(false, "cp0")
                                             : ScriptedUaServer::BrowseResponse(false, "", {"ns=1;s=Tank.Level"}));
        } else if (request.ServiceId == IdBrowseNext) {
          // The fields must be read in the order they were sent, since each call moves the reader
          // on: the release flag, the array length, then the point.
          platform::opcua::UaReader r(request.Fields);
          const bool release = r.Boolean();
          r.ArrayLength(1);
          const std::string point = r.String();
          (release ? released : asked).push_back(point);
          // A release is answered without a new point and not counted in handed, so the numbering
          // of the pages stays intact.
          if (release) {
            server.Send(request.RequestId, ScriptedUaServer::BrowseResponse(true, ""));
            continue;
          }
          ++handed;
          std::vector<std::string> refs;
          if (c.ReferenceOnOddPages && handed % 2 == 1) refs.push_back("ns=1;s=Filler");
          server.Send(request.RequestId, ScriptedUaServer::BrowseResponse(true, "cp" + std::to_string(handed), refs));
        }
      }
    });

    TdOPCBrowser& browser = client.Browser();
    std::string error;
    try {
      browser.Browse();
    } catch (const platform::Exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, "Browsing i=85 failed: more than 100 pages without a reference");
    EXPECT_NO_THROW(browser.Browse());
    // Set only after the second browse, because the serving thread has to answer that one too.
    done = true;
    serve.join();
    EXPECT_EQ(asked.size(), c.Asked);
    EXPECT_EQ(released, std::vector<std::string>{c.Released});  // the last point handed out
    std::vector<std::string> names;
    for (const auto& item : browser.Items) names.push_back(item.ItemName);
    // Only the result of the second browse may be listed; the Filler references collected before
    // the failure must be gone.
    EXPECT_EQ(names, std::vector<std::string>{"ns=1;s=Tank.Level"});
    EXPECT_TRUE(client.Active());
    // Still the first connection: the client neither dropped it after the error nor reconnected
    // unnoticed.
    EXPECT_EQ(server.Connections(), 1);
  }
}

TEST(OpcClientUa, AnnouncedShutdownReportsTheReasonThenDisconnects) {
  opctest::OpcUaTestServer server;
  Recorder events;
  TdOPCDAClient client;
  events.Bind(client);
  client.ServerName = server.Url();
  client.SetActive(true);
  server.Command("shutdown 3000 Maintenance window");
  ASSERT_TRUE(Pump([&] { return !client.Active(); }));
  // The reason must be reported before the disconnect, so a handler learns why the connection is
  // about to end.
  EXPECT_EQ(events.Snapshot(),
            (std::vector<std::string>{"connect main", "shutdown Maintenance window", "disconnect main"}));
  EXPECT_TRUE(events.AllOnMain);
  client.SetActive(false);  // joins what the self-deactivation left; no second event
  EXPECT_EQ(events.Snapshot().size(), 3u);
}

TEST(OpcClientUa, ServerBrowserListsTheDiscoveryEndpointsServers) {
  auto& server = opctest::SharedServer();
  TdOPCServerBrowser browser;
  const auto rows = browser.GetServers(server.Url());
  // Must stop the test here when the list is empty, since the next lines access its first row.
  ASSERT_FALSE(rows.empty());
  EXPECT_TRUE(rows[0].Name.starts_with("opc.tcp://"));
  EXPECT_EQ(rows[0].Caption, "ZOMA test server");
  // A discovery endpoint that cannot be reached raises, so an empty list is not mistaken for a
  // server without entries.
  EXPECT_THROW(browser.GetServers("opc.tcp://127.0.0.1:1"), platform::Exception);
}

TEST(OpcClientDa, ActivationAndBrowsingFailWithTheNotAvailableError) {
  Recorder events;
  TdOPCDAClient client;
  events.Bind(client);
  client.ServerName = "Vendor.OPC.Simulation.1";
  client.ComputerName = "plc-host";
  try {
    client.SetActive(true);
    FAIL() << "DA activated";
  } catch (const EOpcError& e) {
    EXPECT_STREQ(e.what(), "OPC DA is not available on this platform (COM): server 'Vendor.OPC.Simulation.1' on 'plc-host'");
  }
  EXPECT_FALSE(client.Active());
  TdOPCServerBrowser servers;
  servers.Protocol = TdOPCServerBrowser::TProtocol::COM;
  EXPECT_THROW(servers.GetServers("plc-host"), EOpcError);
  // Operations that need a connection go through OnError; a handler that
  // clears the flag gets item errors instead of an exception.
  TdOPCGroup* group = client.AddGroup("group0");
  EXPECT_THROW(group->AddItem("A.B"), EOpcError);
  events.SuppressErrors = true;
  // With the exception suppressed, the call still returns an item, which can then carry the error
  // of the read.
  TdOPCItem* item = group->AddItem("A.B");
  auto list = group->ItemList();
  group->SyncRead(*list);
  EXPECT_NE(item->Error(), 0u);
  // CheckForErrors raises even though the handler suppresses errors, because here the caller asks
  // for the exception.
  EXPECT_THROW(list->CheckForErrors("Error"), EOpcError);
  client.Browser().Browse();
  EXPECT_TRUE(client.Browser().Items.empty());
  EXPECT_TRUE(events.Has("error Browse: the client is not connected"));
  EXPECT_FALSE(events.Has("connect main"));
}

class OpcClientSim : public ::testing::Test {
 protected:
  // Fills the simulated server, whose dotted names form the tree. The false passed for
  // Channel2.Hidden makes it an item that the readable filter leaves out. The client is pointed at
  // this server before any test activates it.
  void SetUp() override {
    Server->AddItem("Channel1.Device1.Temp", TOpcValue::Real(21.5));
    Server->AddItem("Channel1.Device1.Count", TOpcValue::Int(7, VarType::Integer));
    Server->AddItem("Channel1.Status", TOpcValue::Text("ok", VarType::OleStr));
    Server->AddItem("Channel2.Hidden", TOpcValue::Bool(true), false);
    Server->AddItem("Top", TOpcValue::Bool(false));
    Events.Bind(Client);
    Client.UseSimulatedServer(Server);
    Client.ServerName = "Sim.Server";
  }
  std::shared_ptr<TOpcSimServer> Server = std::make_shared<TOpcSimServer>();
  // Declared before Client, so it is destroyed after it and can still receive the event of a
  // deactivation in the client's destructor.
  Recorder Events;
  TdOPCDAClient Client;
};

TEST_F(OpcClientSim, BrowsesDottedIdentifiersDepthFirst) {
  Client.SetActive(true);
  std::vector<std::string> ids;
  GetAllItems(Client.Browser(), ids);
  // Branches and items come in the order in which SetUp added them, and Channel1.Device1 is
  // finished before Channel1.Status follows.
  EXPECT_EQ(ids, (std::vector<std::string>{"Channel1.Device1.Temp", "Channel1.Device1.Count", "Channel1.Status",
                                           "Channel2.Hidden", "Top"}));
  // No move to the root is needed, as the first walk has climbed back up for every step down.
  Client.Browser().AccessRightsFilter = {"readable"};
  ids.clear();
  GetAllItems(Client.Browser(), ids);
  EXPECT_FALSE(Contains(ids, "Channel2.Hidden"));
}

TEST_F(OpcClientSim, ItemErrorsDataChangesAndWrites) {
  Server->SetAddError("Top", "refused");
  Client.SetActive(true);
  TdOPCGroup* group = Client.AddGroup("group0");
  group->AddItem("Channel1.Device1.Temp");
  group->AddItem("Channel1.Status");
  // The refused item takes no place in the group, so Channel1.Status stays at index 1 for the
  // check at the end.
  EXPECT_THROW(group->AddItem("Top"), EOpcError);
  Server->SetValue("Channel1.Device1.Temp", TOpcValue::Real(22.25));
  ASSERT_TRUE(Pump([&] { return Events.Change("Channel1.Device1.Temp") == "22.25"; }));
  Server->SetReadError("Channel1.Status", "bad quality");
  auto list = group->ItemList();
  group->SyncRead(*list);
  try {
    list->CheckForErrors("Error");
    FAIL();
  } catch (const EOpcError& e) {
    EXPECT_STREQ(e.what(), "Error: Channel1.Status: bad quality");
  }
  list->Find("Channel1.Device1.Temp")->SetWantedValue(TOpcValue::Real(1.5));
  group->SyncWrite(*list);  // Channel1.Status has no wanted value: refused
  // The refusal of the other item must not hold back this write. 1.5 has an exact binary form, so
  // comparing for equality is sound.
  EXPECT_EQ(Server->Written("Channel1.Device1.Temp").AsDouble(), 1.5);
  EXPECT_NE((*list)[1]->Error(), 0u);
}

TEST_F(OpcClientSim, ShutdownAndConnectionLossTriggers) {
  Client.SetActive(true);
  Server->Shutdown("Server stopping");
  ASSERT_TRUE(Pump([&] { return !Client.Active(); }));
  Client.SetActive(true);
  // Unlike the announced shutdown, a lost connection gives no reason, so the second round records
  // a connect and a disconnect only.
  Server->LoseConnections();
  ASSERT_TRUE(Pump([&] { return !Client.Active(); }));
  EXPECT_EQ(Events.Snapshot(), (std::vector<std::string>{"connect main", "shutdown Server stopping", "disconnect main",
                                                         "connect main", "disconnect main"}));
  // Set while the client is inactive, so it affects the next activation, which has to raise.
  Server->SetConnectError("unreachable");
  EXPECT_THROW(Client.SetActive(true), EOpcError);
}

}  // namespace
