3var d = new TfsXMLDocument; d.Root.Name = "a"; d.Root.Add.Name = "b"; d.SaveToFile("x.xml"); d.LoadFromFile("x.xml");
while (true) {}
