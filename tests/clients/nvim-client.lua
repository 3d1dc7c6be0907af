-- Neovim as a client of parenscope-lsp: starts the server on the fixture project, opens a
-- file and checks definition (the request and the editor's jump), references, document
-- symbols, hover and signature help. Prints "OK" and quits with 0, or prints "FAIL: ..." and quits with 1.
local server = os.getenv("PARENSCOPE_LSP")
local root = os.getenv("LSP_FIXTURE")

local function fail(msg)
  io.stdout:write("FAIL: " .. msg .. "\n")
  io.stdout:flush()
  vim.cmd("cquit 1")
end

local function check(cond, msg)
  if not cond then fail(msg) end
end

local ok, err = pcall(function()
  vim.cmd("edit " .. vim.fn.fnameescape(root .. "/sub/USES"))
  local buf = vim.api.nvim_get_current_buf()
  local id = vim.lsp.start_client({ name = "parenscope", cmd = { server }, root_dir = root })
  check(id ~= nil, "the client did not start")
  check(vim.lsp.buf_attach_client(buf, id), "the buffer was not attached")
  local up = vim.wait(20000, function()
    local c = vim.lsp.get_client_by_id(id)
    return c ~= nil and c.initialized
  end, 20)
  check(up, "the server did not initialize")
  local client = vim.lsp.get_client_by_id(id)

  local function request(method, params)
    local res, rerr = client.request_sync(method, params, 20000, buf)
    check(res ~= nil, method .. ": no answer: " .. tostring(rerr))
    check(res.err == nil, method .. ": error " .. vim.inspect(res.err))
    return res.result
  end
  local uri = vim.uri_from_bufnr(buf)
  -- GREET in (GREET (QUOTE WORLD)) on the sixth line
  local at = { textDocument = { uri = uri }, position = { line = 5, character = 6 } }

  local defs = request("textDocument/definition", at)
  check(type(defs) == "table" and #defs == 1, "definition: " .. vim.inspect(defs))
  check(vim.endswith(defs[1].uri, "/MAIN"), "definition file: " .. defs[1].uri)
  check(defs[1].range.start.line == 3 and defs[1].range.start.character == 1,
        "definition place: " .. vim.inspect(defs[1].range))

  local refs = request("textDocument/references",
    vim.tbl_extend("force", at, { context = { includeDeclaration = true } }))
  check(type(refs) == "table" and #refs == 5, "references: " .. vim.inspect(refs))
  local files = {}
  for _, r in ipairs(refs) do files[vim.fn.fnamemodify(vim.uri_to_fname(r.uri), ":t")] = true end
  check(files.USES and files.MAIN and files.ENCODED, "references files: " .. vim.inspect(files))

  local syms = request("textDocument/documentSymbol", { textDocument = { uri = uri } })
  check(type(syms) == "table" and #syms >= 1 and syms[1].name == "CALLER" and syms[1].kind == 12,
        "document symbols: " .. vim.inspect(syms))

  local hover = request("textDocument/hover", at)
  check(hover ~= nil and hover.contents ~= nil and hover.contents.kind == "markdown"
        and hover.contents.value:find("(GREET WHO)", 1, true) ~= nil
        and hover.contents.value:find("Says hello to WHO, and counts.", 1, true) ~= nil
        and hover.contents.value:find("`MAIN` line 4", 1, true) ~= nil,
        "hover: " .. vim.inspect(hover))

  -- inside (GREET (QUOTE WORLD)), before its argument
  local help = request("textDocument/signatureHelp",
    { textDocument = { uri = uri }, position = { line = 5, character = 11 } })
  check(help ~= nil and help.signatures ~= nil and #help.signatures == 1
        and help.signatures[1].label == "(GREET WHO)" and help.activeParameter == 0,
        "signature help: " .. vim.inspect(help))
  local caps = client.server_capabilities or client.resolved_capabilities
  check(caps.signatureHelpProvider ~= nil or caps.signature_help == true,
        "no signature help advertised: " .. vim.inspect(caps))

  -- the editor's own command lands on the definition
  vim.api.nvim_win_set_cursor(0, { 6, 6 })
  vim.lsp.buf.definition()
  local jumped = vim.wait(20000, function()
    return vim.fn.fnamemodify(vim.api.nvim_buf_get_name(0), ":t") == "MAIN"
  end, 20)
  check(jumped, "vim.lsp.buf.definition() did not open MAIN")
  local cursor = vim.api.nvim_win_get_cursor(0)
  check(cursor[1] == 4 and cursor[2] == 1, "cursor after the jump: " .. vim.inspect(cursor))

  client.stop()
  vim.wait(5000, function() return client.is_stopped() end, 20)
end)
if not ok then fail(tostring(err)) end
io.stdout:write("OK\n")
io.stdout:flush()
vim.cmd("qall!")
