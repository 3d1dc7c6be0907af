-- Run after the README's init.lua: opening a file of ~/medley must attach one client of
-- parenscope-lsp with ~/medley as its root, shared by a second file, and answer a
-- definition. Prints "OK" and quits with 0, "SKIP: ..." with 77, or "FAIL: ..." with 1.
local medley = vim.fn.expand("~/medley")

local function quit(line, code)
  io.stdout:write(line .. "\n")
  io.stdout:flush()
  vim.cmd("cquit " .. code)
end

if os.getenv("SETUP_FORM") == "0.8" and vim.lsp.start == nil then
  quit("SKIP: vim.lsp.start needs Neovim 0.8 or later", 77)
end

local ok, err = pcall(function()
  local function attached(buf)
    local found
    vim.wait(20000, function()
      for _, c in pairs(vim.lsp.buf_get_clients(buf)) do
        if c.name == "parenscope" and c.initialized then found = c return true end
      end
      return false
    end, 20)
    return found
  end
  vim.cmd("edit " .. vim.fn.fnameescape(medley .. "/sub/USES"))
  local buf = vim.api.nvim_get_current_buf()
  local client = attached(buf)
  if client == nil then quit("FAIL: no client attached to sub/USES", 1) end
  if client.config.root_dir ~= medley then quit("FAIL: root " .. tostring(client.config.root_dir), 1) end

  vim.cmd("edit " .. vim.fn.fnameescape(medley .. "/MAIN"))
  local other = attached(vim.api.nvim_get_current_buf())
  if other == nil or other.id ~= client.id then quit("FAIL: MAIN has no client or another one", 1) end
  if #vim.lsp.get_active_clients() ~= 1 then quit("FAIL: more than one client", 1) end

  -- GREET in (GREET (QUOTE WORLD)) on the sixth line of sub/USES
  local res = client.request_sync("textDocument/definition", {
    textDocument = { uri = vim.uri_from_bufnr(buf) }, position = { line = 5, character = 6 } }, 20000, buf)
  if res == nil or res.err ~= nil or type(res.result) ~= "table" or #res.result ~= 1
      or not vim.endswith(res.result[1].uri, "/MAIN") then
    quit("FAIL: definition " .. vim.inspect(res), 1)
  end
end)
if not ok then quit("FAIL: " .. tostring(err), 1) end
quit("OK", 0)
