local medley = vim.fn.expand("~/medley")
local parenscope -- the client's id, one for the whole checkout
vim.api.nvim_create_autocmd("BufReadPost", {
  pattern = medley .. "/*",
  callback = function(args)
    parenscope = parenscope or vim.lsp.start_client({
      name = "parenscope", cmd = { "parenscope-lsp" }, root_dir = medley })
    vim.lsp.buf_attach_client(args.buf, parenscope)
  end,
})
