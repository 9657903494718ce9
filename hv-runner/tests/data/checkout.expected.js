// Imported from Chrome Recorder: "Checkout"

app.step("Shop");
// alternatives: #search | xpath///*[@id="search"] | pierce/#search
app.click({ role: "searchbox", name: "Search" });
// alternatives: #search
app.fill({ role: "searchbox", name: "Search" }, "blue mug");
app.press("Enter");

app.step("Results");
app.waitFor({ url: "https://shop.example.com/search?q=blue+mug" });
app.hover({ text: "Blue mug" });
app.click({ css: "div.product:nth-child(1) > img" }, { count: 2 });

app.step("shop.example.com/p/42");
app.waitFor({ url: "https://shop.example.com/p/42" });
// TODO(import): {"target":"main","type":"scroll","x":0,"y":600}
// alternatives: xpath///*[@id="quantity"]/select
app.select({ css: "#quantity > select" }, "2");
app.waitFor({ name: "Added to cart" }, { state: "hidden" });
// TODO(import): conditions not converted: operator, count
// TODO(import): {"expression":"window.cartCount > 0","target":"main","type":"waitForExpression"}
// TODO(import): in frame [0]; add frame: "<its title, name or URL>" to the selector when it also matches outside
app.click({ css: "#checkout" });
// TODO(import): add "receipt.pdf" to spec.files (as text or base64)
app.upload({ css: "input[type=\"file\"]" }, "receipt.pdf");
// TODO(import): the next steps ran in "https://pay.example.net/window", taken as a popup or new tab; if it is a frame of the page, delete this line and the app.waitFor({ page: 0 }) after them
app.waitFor({ page: "https://pay.example.net/window" });
// alternatives: #card-name
app.fill({ name: "Name on card" }, "Zoë Müller");
// TODO(import): the recorded password was dropped; name its Secret in spec.secrets: password = { secretRef = "…" }
app.fill({ css: "#card-password" }, app.secret("password"));
// TODO(import): {"target":"https://pay.example.net/window?session=1","type":"close"}
app.waitFor({ page: 0 });
// TODO(import): {"name":"audit","parameters":{"level":"AA"},"target":"main","type":"customStep"}
// TODO(import): {"download":50000,"latency":200,"target":"main","type":"emulateNetworkConditions","upload":20000}

app.step("Shop (2)");
app.navigate("https://shop.example.com/orders");
// TODO(import): recordings contain no assertions; name the main heading and assert what this test proves
app.waitFor({ role: "heading" });
