"""What the controller's tools share: reading records (records), their statistics (stats) and
writing results (export). Standard library only; the tools in bench/ import it directly, the
fleet controller from bench/."""
