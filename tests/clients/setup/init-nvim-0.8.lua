vim.api.nvim_create_autocmd("BufReadPost", {
  pattern = vim.fn.expand("~/medley") .. "/*",
  callback = function()
    vim.lsp.start({ name = "parenscope", cmd = { "parenscope-lsp" },
                    root_dir = vim.fn.expand("~/medley") })
  end,
})
